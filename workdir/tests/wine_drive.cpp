// Drive letters defined at run time through Wine's mount manager.
#include "workdir/tests/wine_drive.h"

#include <windows.h>

#include <winioctl.h>

#include <string.h>

#include <vector>

#include "testing/platform.h"

namespace {

// Wine's own layout of the mount manager's unix-drive request (Wine 8, ddk/mountmgr.h with
// WINE_MOUNTMGR_EXTENSIONS); mingw's header carries an older one.
struct WineUnixDriveRequest {
  ULONG size;
  ULONG type;
  ULONG fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  // The offsets count bytes from the start of the request; one left at 0 says that the text is
  // absent.
  USHORT mount_point_offset;
  USHORT device_offset;
  USHORT label_offset;
};
// Four 4-byte fields, one of 8 bytes and four of 2 make 16 + 8 + 8 = 32, so the layout has no
// padding.
static_assert(sizeof(WineUnixDriveRequest) == 32);

constexpr DWORD kDefineUnixDrive =
    CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

// Sends the request: a mount point defines the letter, none removes it.
bool DefineUnixDrive(wchar_t letter, const char* mount_point, std::string& failure) {
  // The terminating zero is part of the request: "/tmp/d" takes 7 bytes and makes a request of 32
  // + 7 = 39.
  const size_t mount_point_bytes = mount_point != nullptr ? strlen(mount_point) + 1 : 0;
  std::vector<char> request(sizeof(WineUnixDriveRequest) + mount_point_bytes, 0);
  auto* header = reinterpret_cast<WineUnixDriveRequest*>(request.data());
  header->size = static_cast<ULONG>(request.size());
  header->type = DRIVE_CDROM;
  // The request carries the letter in lower case, L'Y' as L'y'; the arithmetic needs an upper-case
  // letter.
  header->letter = static_cast<WCHAR>(letter - L'A' + L'a');
  if (mount_point != nullptr) {
    header->mount_point_offset = sizeof(WineUnixDriveRequest);
    memcpy(request.data() + sizeof(WineUnixDriveRequest), mount_point, mount_point_bytes);
  }
  const HANDLE manager =
      CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (manager == INVALID_HANDLE_VALUE) {
    failure = "the mount manager does not open, error " + std::to_string(GetLastError());
    return false;
  }
  DWORD returned = 0;
  const BOOL defined =
      DeviceIoControl(manager, kDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()),
                      nullptr, 0, &returned, nullptr);
  // Read before CloseHandle, which may overwrite the last error.
  const DWORD error = GetLastError();
  CloseHandle(manager);
  if (!defined) failure = "the mount manager refused the drive, error " + std::to_string(error);
  return defined != FALSE;
}

}  // namespace

wchar_t FreeDriveLetter() {
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'Y'; letter >= L'D'; --letter) {
    // Bit 0 stands for A:, so Y: is bit 24; a clear bit is a free letter.
    if ((drives & (1u << (letter - L'A'))) == 0) return letter;
  }
  return 0;
}

WineCdromDrive::WineCdromDrive(const std::wstring& directory) {
  if (!platform::IsWine()) {
    failure_ = platform::Reason(platform::Difference::kRunTimeDrives);
    return;
  }
  using ToUnixName = char*(CDECL*)(const wchar_t*);
  // Looked up at run time because only Wine's kernel32 exports it; an import would keep the
  // program from loading on Windows.
  const auto to_unix = reinterpret_cast<ToUnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) {
    failure_ = "kernel32 has no wine_get_unix_file_name";
    return;
  }
  char* const unix_name = to_unix(directory.c_str());
  if (unix_name == nullptr) {
    failure_ = "the directory has no unix name";
    return;
  }
  const wchar_t letter = FreeDriveLetter();
  // Without a free letter nothing is sent, but the name, which Wine allocated on the process heap,
  // is still freed below.
  const bool defined = letter != 0 && DefineUnixDrive(letter, unix_name, failure_);
  HeapFree(GetProcessHeap(), 0, unix_name);
  if (letter == 0) failure_ = "no drive letter is free";
  // Set only after the mount manager accepted the drive, so the destructor never removes a letter
  // that this object did not define.
  if (defined) letter_ = letter;
}

WineCdromDrive::~WineCdromDrive() {
  std::string ignored;
  // A destructor has nobody to report to, so the reason for a failed removal is dropped.
  if (letter_ != 0) DefineUnixDrive(letter_, nullptr, ignored);
}
