// The benchmark's stand-in program: the no-op program, and the payload's setup.
//
// Without arguments it exits with 0 at once and touches nothing. With "--bench-hold=<path>" on
// its command line it first creates the file <path>, the sign for the benchmark that it runs (a
// setup child: the payload has been written), then sleeps one second, so that the process that
// started it stays alive meanwhile, and exits with 0. The path ends at the end of the command
// line, at a double-quote character, or, when the argument is not quoted, at a space.
//
// No C runtime: the start of this program costs what a Wine process start costs, nothing more.
#include <windows.h>

namespace {

constexpr wchar_t kHoldSwitch[] = L"--bench-hold=";
constexpr DWORD kHoldMilliseconds = 1000;

// The path behind the hold switch, terminated in place inside the process's own command line;
// null when the switch is not there.
wchar_t* TakeHoldPath(wchar_t* command_line) {
  for (wchar_t* start = command_line; *start != L'\0'; ++start) {
    int matched = 0;
    while (kHoldSwitch[matched] != L'\0' && start[matched] == kHoldSwitch[matched]) ++matched;
    if (kHoldSwitch[matched] != L'\0') continue;
    const bool quoted = start != command_line && start[-1] == L'"';
    wchar_t* path = start + matched;
    wchar_t* end = path;
    while (*end != L'\0' && *end != L'"' && (quoted || *end != L' ')) ++end;
    *end = L'\0';
    return path;
  }
  return nullptr;
}

void SignalAndHold(const wchar_t* marker_path) {
  const HANDLE marker = CreateFileW(marker_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  Sleep(kHoldMilliseconds);
}

}  // namespace

extern "C" [[noreturn]] void StandInEntry() {
  const wchar_t* marker_path = TakeHoldPath(GetCommandLineW());
  if (marker_path != nullptr && *marker_path != L'\0') SignalAndHold(marker_path);
  ExitProcess(0);
}
