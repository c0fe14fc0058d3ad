// Test support: temporary folders and plain file access with the Windows API alone.
#include "unpack/tests/scratch_directory.h"

#include <algorithm>

namespace {

// GetTempPathW returns the length without the terminator and a path that ends with a backslash, so
// callers append a name directly.
std::wstring TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD units = GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, units);
}

}  // namespace

// The counter is shared by all instances in the process, and the process id keeps test programs
// running side by side apart. With the hint "unpack" in process 1234, the first folder is
// unpack-1234-1; if an earlier run left that one behind, the loop moves on to unpack-1234-2.
ScratchDirectory::ScratchDirectory(const std::wstring& name_hint) {
  static unsigned counter = 0;
  const std::wstring base =
      TemporaryFolder() + name_hint + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (;;) {
    const std::wstring candidate = base + std::to_wstring(++counter);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate + L"\\";
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      path_ = candidate + L"\\";  // later steps fail visibly on a folder that is not there
      return;
    }
  }
}

ScratchDirectory::~ScratchDirectory() {
  // After an explicit Remove() this does nothing; otherwise the leftover names are dropped.
  if (!removed_) Remove(nullptr);
}

bool ScratchDirectory::Remove(std::vector<std::wstring>* leftovers) {
  // Set before the outcome is known, so the destructor does not try again after a failed removal.
  removed_ = true;
  // RemoveDirectoryW refuses a folder with contents, so this call is itself the test for
  // emptiness.
  if (RemoveDirectoryW(path_.c_str())) return true;
  // Listed before anything is deleted, because the caller gets these names afterwards.
  const std::vector<std::wstring> names = ListDirectory(path_);
  for (const std::wstring& name : names) {
    const std::wstring full = Join(name);
    if (IsDirectory(full)) {
      for (const std::wstring& inner : ListDirectory(full + L"\\")) {
        DeleteTestFile(full + L"\\" + inner);
      }
      RemoveDirectoryW(full.c_str());
    } else {
      DeleteTestFile(full);
    }
  }
  RemoveDirectoryW(path_.c_str());
  if (leftovers != nullptr) *leftovers = names;
  return false;
}

std::vector<std::wstring> ListDirectory(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found = {};
  // The folder must end with a backslash: "C:\t\" searches "C:\t\*", while "C:\t" would match its
  // siblings that start with t. A missing folder gives the same empty list as an empty one.
  const HANDLE search = FindFirstFileW((directory + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The search order depends on the file system; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  // Sharing only reads makes the open fail while another handle can still write to the file.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  DWORD read_bytes = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &read_bytes, nullptr) && read_bytes != 0) {
    bytes.append(chunk, read_bytes);
  }
  CloseHandle(file);
  return bytes;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written_bytes = 0;
  // A short count is a failure even when WriteFile reports success. The file stays in place either
  // way.
  const bool written =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written_bytes, nullptr) &&
      written_bytes == bytes.size();
  CloseHandle(file);
  return written;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first check a missing path would pass
  // as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFile(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool DeleteTestFile(const std::wstring& path) {
  // DeleteFileW refuses read-only files. Both results are ignored because the final check decides,
  // so a file that never existed counts as deleted.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
  return !PathExists(path);
}

std::string ToUtf8(const std::wstring& text) {
  // The conversion call treats a length of 0 as an error, so empty text returns early.
  if (text.empty()) return std::string();
  // The first call only measures, the second fills. The explicit length keeps a terminator out of
  // the count: one unit U+00E9 gives 2 bytes.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      bytes, nullptr, nullptr);
  return converted;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      units);
  return converted;
}

std::wstring ProgramDirectory() {
  wchar_t buffer[32768] = {};
  // Returns the units copied without the terminator; the buffer is large enough for any path.
  const DWORD units = GetModuleFileNameW(nullptr, buffer, 32768);
  std::wstring path(buffer, units);
  // For "C:\t\a.exe" the last backslash is at 4, so 5 units are kept: "C:\t\".
  return path.substr(0, path.rfind(L'\\') + 1);
}
