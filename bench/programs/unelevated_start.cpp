// The benchmark's start of a program with the user's unelevated token: Wine starts every process
// with the full token of a user whom UAC splits, and a bootstrapper run elevated through UAC
// writes no run log. The rest of this program's command line after its own name is the command
// line of the program it starts with the linked (unelevated) token; it waits for that program
// and exits with its exit code, or with 1 when there is no linked token or the start fails.
//
// No C runtime, as the stand-in program: the start costs a Wine process start and little more.
#include <windows.h>

#include "testing/linked_token.h"

namespace {

// The command line behind the program's own name (quoted or not) and the spaces after it.
wchar_t* CommandLineAfterOwnName(wchar_t* command_line) {
  wchar_t* rest = command_line;
  if (*rest == L'"') {
    ++rest;
    while (*rest != L'\0' && *rest != L'"') ++rest;
    if (*rest == L'"') ++rest;
  } else {
    while (*rest != L'\0' && *rest != L' ' && *rest != L'\t') ++rest;
  }
  while (*rest == L' ' || *rest == L'\t') ++rest;
  return rest;
}

// The primary token of this user's unelevated programs, or null when this process has no
// linked token (it is not elevated through UAC).
HANDLE UnelevatedToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
  const HANDLE primary = token_elevation::LinkedPrimaryToken(own);
  CloseHandle(own);
  return primary;
}

DWORD RunUnelevated(wchar_t* command_line) {
  const HANDLE token = UnelevatedToken();
  if (token == nullptr || *command_line == L'\0') return 1;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  DWORD exit_code = 1;
  if (CreateProcessAsUserW(token, nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) exit_code = 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(token);
  return exit_code;
}

}  // namespace

extern "C" [[noreturn]] void UnelevatedStartEntry() {
  ExitProcess(RunUnelevated(CommandLineAfterOwnName(GetCommandLineW())));
}
