// Test helper: another process that tries to move a path away, or to put a file in its place,
// as whoever may change the folders beside a running installer could.
// Usage: path_mover <from> <to> [replace]
// Calls MoveFileExW(from, to), with MOVEFILE_REPLACE_EXISTING when "replace" is given. Exit codes:
// 0 moved, 2 bad arguments, otherwise the Windows error that refused the move.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4 && std::wstring(argv[3]) != L"replace") return 2;
  const DWORD flags = argc == 4 ? MOVEFILE_REPLACE_EXISTING : 0;
  if (MoveFileExW(argv[1], argv[2], flags)) return 0;
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : 1;
}
