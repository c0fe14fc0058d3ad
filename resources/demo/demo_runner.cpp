// Demo runner: starts the program named on its own command line with the rest of that command
// line, exactly as given, waits for it and prints its full 32-bit exit code (a Linux shell would
// see only its low 8 bits).
//
//   sorrel_demo_runner.exe bootstrapper.exe --any "arguments"
//
// Exit status: 0 when the program ran (whatever its exit code), 1 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line after the runner's own program name and the white space behind it.
std::wstring CommandLineAfterProgramName() {
  const wchar_t* position = GetCommandLineW();
  if (*position == L'"') {
    ++position;
    while (*position != 0 && *position != L'"') ++position;
    if (*position == L'"') ++position;
  } else {
    while (*position != 0 && *position != L' ' && *position != L'\t') ++position;
  }
  while (*position == L' ' || *position == L'\t') ++position;
  return position;
}

}  // namespace

int wmain() {
  std::wstring command_line = CommandLineAfterProgramName();
  if (command_line.empty()) {
    std::fprintf(stderr, "usage: sorrel_demo_runner.exe program [arguments...]\n");
    return 1;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "could not start %ls: Windows error %lu\n", command_line.c_str(), error);
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  const BOOL have_exit_code = GetExitCodeProcess(process.hProcess, &exit_code);
  const DWORD error = GetLastError();
  CloseHandle(process.hProcess);
  if (!have_exit_code) {
    std::fprintf(stderr, "could not read the exit code: Windows error %lu\n", error);
    return 1;
  }
  std::printf("exit code: %lu (0x%08lX)\n", exit_code, exit_code);
  return 0;
}
