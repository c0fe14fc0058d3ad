// Test helpers for the setup launch tests.
#include "setup/tests/setup_test_support.h"

#include <atomic>

namespace setup_test {

// Locates fixture programs, moves whole files in and out of memory, and ties a scratch folder and
// environment variables to the lifetime of an object. ReadRecord takes its bytes from ReadBytes
// and joins them into UTF-16 units. TempDirectory makes its folder on construction, Track lists
// paths without creating them, and Remove deletes just what was listed, so everything put in the
// folder must be tracked and its handles closed before removal.
std::wstring ExecutableDirectory() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path.substr(0, path.rfind(L'\\') + 1);
}

std::wstring FixtureProgram(const wchar_t* name) { return ExecutableDirectory() + name + L".exe"; }

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  // The close comes first so that the handle is released even after a failed or short write.
  return CloseHandle(file) && ok;
}

std::optional<std::string> ReadBytes(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  DWORD read = 0;
  bool ok = true;
  // A successful read of 0 bytes is the end of the file; a failed read leaves ok false, and the
  // bytes gathered so far are discarded.
  while ((ok = ReadFile(file, chunk, sizeof(chunk), &read, nullptr)) && read > 0) {
    bytes.append(chunk, read);
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

std::optional<std::wstring> ReadRecord(const std::wstring& path) {
  const std::optional<std::string> bytes = ReadBytes(path);
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::wstring units(bytes->size() / 2, L'\0');
  for (size_t index = 0; index < units.size(); ++index) {
    // Low byte first: 0x41 0x01 becomes 0x0141. Without the unsigned casts a low byte from 0x80 up
    // would be sign-extended over the high one.
    units[index] = static_cast<wchar_t>(static_cast<unsigned char>((*bytes)[2 * index]) |
                                        (static_cast<unsigned char>((*bytes)[2 * index + 1]) << 8));
  }
  return units;
}

TempDirectory::TempDirectory() {
  static std::atomic<unsigned> counter{0};
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);  // units, terminator excluded
  if (length == 0 || length > MAX_PATH) return;
  path_ = std::wstring(base, length) + L"setup_test_" + std::to_wstring(GetCurrentProcessId()) +
          L"_" + std::to_wstring(counter++) + L"\\";
  // An existing folder of that name makes this fail, so created_ stays false and the destructor
  // leaves that folder alone.
  created_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
}

TempDirectory::~TempDirectory() {
  if (created_) Remove();
}

std::wstring TempDirectory::Track(const std::wstring& relative, bool is_directory) {
  const std::wstring full = path_ + relative;
  entries_.push_back({full, is_directory});
  return full;
}

bool TempDirectory::Remove() {
  bool all_gone = true;
  // Files first, then folders from the last tracked to the first.
  for (const Entry& entry : entries_) {
    if (!entry.is_directory && !DeleteFileW(entry.path.c_str())) {
      all_gone = all_gone && GetLastError() == ERROR_FILE_NOT_FOUND;
    }
  }
  // Backwards, because RemoveDirectoryW needs an empty folder: a parent tracked before its
  // subfolder is removed after it.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->is_directory && !RemoveDirectoryW(entry->path.c_str())) {
      const DWORD error = GetLastError();
      all_gone = all_gone && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
  }
  entries_.clear();
  if (created_ && !RemoveDirectoryW(path_.c_str())) all_gone = false;
  created_ = false;
  return all_gone;
}

ScopedVariable::ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
  SetEnvironmentVariableW(name, value.c_str());
}

ScopedVariable::~ScopedVariable() { SetEnvironmentVariableW(name_.c_str(), nullptr); }

}  // namespace setup_test
