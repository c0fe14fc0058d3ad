// Test helper: holds a file open so that deletions meet a busy path.
// Usage: file_holder <path> <none|delete> <ready event> <release event>
// Opens the file for reading, sharing read and write (and delete with "delete"), signals the
// ready event, and closes the file when the release event is signalled or after one second,
// whichever comes first. Exit codes: 0 held and released, 2 bad arguments, 3 the file did not
// open, 4 an event did not open.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const std::wstring sharing_mode = argv[2];
  if (sharing_mode != L"none" && sharing_mode != L"delete") return 2;
  DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (sharing_mode == L"delete") sharing |= FILE_SHARE_DELETE;

  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
  if (ready == nullptr || release == nullptr) return 4;
  const HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  SetEvent(ready);
  WaitForSingleObject(release, 1000);
  CloseHandle(file);
  CloseHandle(release);
  CloseHandle(ready);
  return 0;
}
