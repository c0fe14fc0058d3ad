// A temporary directory per test, and small file-system probes written independently of the
// code under test.
#include "workdir/tests/scratch_directory.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {
// Counts up within the process. Together with the process id in the name it keeps the directories
// of several tests, and of test programs running side by side, apart.
unsigned g_serial = 0;
}  // namespace

ScratchDirectory::ScratchDirectory() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // Zero means failure, and a length above MAX_PATH is the buffer size that would be needed.
  // Either way path_ stays empty and created_ false.
  if (length == 0 || length > MAX_PATH) return;
  path_ = std::wstring(temp) + L"bootstrap-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++g_serial) + L"\\";
  // CreateDirectoryW fails on a name that exists, so created_ also says that the directory is this
  // object's own to delete.
  created_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
}

ScratchDirectory::~ScratchDirectory() {
  if (created_) Remove();
}

bool ScratchDirectory::Remove() {
  if (!created_) return false;
  // A directory that is not empty stays, and so does created_, so the destructor tries once more.
  if (!RemoveDirectoryW(path_.c_str())) return false;
  created_ = false;
  return true;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set; the directory bit alone would make a missing path
  // look like a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFile(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::wstring ListDirectory(const std::wstring& directory) {
  std::wstring pattern = directory;
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // The order in which names are found depends on the file system; sorting makes the listing
  // comparable.
  std::sort(names.begin(), names.end());
  std::wstring listing;
  for (const std::wstring& name : names) listing += (listing.empty() ? L"" : L"|") + name;
  return listing;
}
