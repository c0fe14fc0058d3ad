// Test support: plain file and folder access with the Windows API alone.
#include "testing/files.h"

#include <winioctl.h>

#include <algorithm>

// Gives the tests direct Win32 access to files, folders, text conversion and junctions. Failures
// come back as false, an empty optional or an error code rather than as exceptions or test
// failures, and handles are closed before a function returns. The functions build on one another:
// ReadRecord decodes what ReadWholeFile returns, and RemoveTree walks the names from ListDirectory
// and hands files to DeleteTestFile. No state is kept between calls.
std::vector<std::wstring> ListDirectory(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found = {};
  // Without the trailing backslash, C:\t would become the pattern C:\t* and match its siblings
  // instead of its content.
  const HANDLE search = FindFirstFileW((directory + L"*").c_str(), &found);
  // A folder that cannot be searched gives the same empty list as an empty one.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    // RemoveTree recurses into the names returned, so "." or ".." here would lead it back into the
    // same folder or its parent.
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  // Sharing for reading only makes the open fail while another handle has the file open for
  // writing.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  DWORD read_bytes = 0;
  bool read = true;
  // At the end of the file ReadFile succeeds with zero bytes, which tells the end from an error. A
  // file of 70000 bytes takes reads of 65536, 4464 and 0.
  while ((read = ReadFile(file, chunk, sizeof(chunk), &read_bytes, nullptr)) && read_bytes != 0) {
    bytes.append(chunk, read_bytes);
  }
  CloseHandle(file);
  // After a read error the bytes gathered so far are dropped, so a partial content is not taken
  // for the whole.
  if (!read) return std::nullopt;
  return bytes;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written_bytes = 0;
  const bool written =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written_bytes, nullptr) &&
      written_bytes == bytes.size();
  // CloseHandle stands first so that the short circuit cannot skip it after a failed write.
  return CloseHandle(file) && written;
}

// An empty file gives an empty record, which differs from nothing.
std::optional<std::wstring> ReadRecord(const std::wstring& path) {
  const std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::wstring units(bytes->size() / 2, L'\0');
  for (size_t index = 0; index < units.size(); ++index) {
    // The low byte comes first: 41 00 gives 0x0041. Without the unsigned casts a byte such as E9
    // would be sign-extended and spoil the high half.
    units[index] = static_cast<wchar_t>(static_cast<unsigned char>((*bytes)[2 * index]) |
                                        (static_cast<unsigned char>((*bytes)[2 * index + 1]) << 8));
  }
  return units;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD OpenError(const std::wstring& path, DWORD access, DWORD share) {
  const HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return ERROR_SUCCESS;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// CREATE_NEW checks and creates in one step, where WriteWholeFile would replace an existing file.
bool MakeFile(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// DeleteFileW refuses a read-only file, so the attribute is cleared first. Both results are
// ignored because the final check decides; a file that was never there counts as deleted.
bool DeleteTestFile(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
  return !PathExists(path);
}

// The recursive call stands left of && so that it runs even after an earlier failure: one locked
// file does not keep its neighbours from being removed.
bool RemoveTree(const std::wstring& folder) {
  bool all_gone = true;
  for (const std::wstring& name : ListDirectory(folder)) {
    const std::wstring path = folder + name;
    if (IsDirectory(path)) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // clears read-only; stays a folder
      all_gone = RemoveTree(path + L"\\") && all_gone;
    } else {
      all_gone = DeleteTestFile(path) && all_gone;
    }
  }
  return RemoveDirectoryW(folder.c_str()) && all_gone;
}

// The first call measures, the second converts. Lengths are passed explicitly, so embedded nulls
// survive and no terminator is added; the empty text returns early because the API rejects a
// length of zero.
std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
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

namespace {

// The mount-point form of a reparse record, as FSCTL_SET_REPARSE_POINT takes it for a junction
// (the published REPARSE_DATA_BUFFER, which these SDK headers declare only for drivers).
struct MountPointRecord {
  DWORD tag;
  WORD data_bytes;  // the bytes after the first eight
  WORD reserved;
  // Both offsets count bytes from the start of names, not array elements.
  WORD substitute_offset;
  WORD substitute_bytes;
  WORD print_offset;
  WORD print_bytes;
  wchar_t names[MAX_PATH * 2 + 8];
};

}  // namespace

DWORD MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return GetLastError();
  const std::wstring substitute = L"\\??\\" + target;
  // Zeroing supplies both terminators and the substitute offset of 0.
  MountPointRecord record = {};
  record.tag = IO_REPARSE_TAG_MOUNT_POINT;
  record.substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  record.print_offset = static_cast<WORD>(record.substitute_bytes + sizeof(wchar_t));
  record.print_bytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
  substitute.copy(record.names, substitute.size());
  target.copy(record.names + substitute.size() + 1, target.size());
  const DWORD names_bytes = record.print_offset + record.print_bytes + sizeof(wchar_t);
  record.data_bytes = static_cast<WORD>(4 * sizeof(WORD) + names_bytes);
  // Backup semantics are required to open a folder at all.
  const HANDLE folder = CreateFileW(
      link.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD returned_bytes = 0;
  const bool made = folder != INVALID_HANDLE_VALUE &&
                    DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &record, 8 + record.data_bytes,
                                    nullptr, 0, &returned_bytes, nullptr);
  // Read before CloseHandle and RemoveDirectoryW, which could replace the error.
  const DWORD error = made ? ERROR_SUCCESS : GetLastError();
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  if (!made) RemoveDirectoryW(link.c_str());
  return error;
}
