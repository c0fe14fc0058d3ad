// Child program "plain_library_loader": loads a library by name with the plain LoadLibraryW, as
// a program does that searches its own folder first; a control for tests of planted libraries.
// Usage: plain_library_loader <library name>
// Exit codes: 0 loaded, 1 not loaded, 2 bad arguments.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  return LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
