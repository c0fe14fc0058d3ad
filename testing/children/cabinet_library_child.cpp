// Child program for the cabinet library tests: each run is a fresh process, in which
// cabinet.dll has not been loaded yet. It sets the environment variables it is given, expands
// a cabinet a number of times, and prints what it saw, one line per fact:
//   cabinet_library_child <cabinet> <destination> <expansions> [NAME=VALUE]...
// An empty VALUE removes the variable. The variable CABINET_CHILD_SUBSTITUTE, when set, names a
// library that the hook loads (by that full path) in place of whatever is asked for, so that a
// test can hand the product a library of its choice; the line still shows what was asked for.
// Output is UTF-8. Exit codes: 0 done, 2 bad arguments, 3 the LoadLibraryExW hook could not be
// installed.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "unpack/cabinet.h"
#include "testing/files.h"
#include "testing/import_hook.h"

namespace {

std::vector<std::string> lines;
decltype(&::LoadLibraryExW) original_load_library = nullptr;

HMODULE WINAPI RecordingLoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags) {
  wchar_t substitute[MAX_PATH] = {};
  const DWORD substitute_units =
      GetEnvironmentVariableW(L"CABINET_CHILD_SUBSTITUTE", substitute, MAX_PATH);
  const HMODULE module =
      substitute_units > 0 && substitute_units < MAX_PATH
          ? original_load_library(substitute, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
          : original_load_library(path, file, flags);
  const DWORD error = GetLastError();
  char outcome[64];
  snprintf(outcome, sizeof(outcome), " flags 0x%lx -> %s %lu", flags, module ? "loaded" : "error",
           module ? 0ul : error);
  lines.push_back("load " + ToUtf8(path) + outcome);
  SetLastError(error);
  return module;
}

std::string LoadedCabinet() {
  const HMODULE module = GetModuleHandleW(L"cabinet.dll");
  if (module == nullptr) return "none";
  wchar_t path[MAX_PATH + 1] = {};
  // Returns the units copied without the terminator.
  const DWORD units = GetModuleFileNameW(module, path, MAX_PATH + 1);
  return ToUtf8(std::wstring(path, units));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  for (int index = 4; index < argc; ++index) {
    std::wstring setting = argv[index];
    const size_t equals = setting.find(L'=');
    if (equals == std::wstring::npos) return 2;
    const std::wstring name = setting.substr(0, equals);
    const std::wstring value = setting.substr(equals + 1);
    SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
  }
  lines.push_back("loaded before: " + LoadedCabinet());
  const int expansions = _wtoi(argv[3]);
  {
    ImportHook hook("kernel32.dll", "LoadLibraryExW", &RecordingLoadLibraryExW);
    if (!hook.IsInstalled()) return 3;
    original_load_library = hook.Original<decltype(&::LoadLibraryExW)>();
    for (int expansion = 1; expansion <= expansions; ++expansion) {
      // Each expansion creates its destination new: the one before goes first; the last stays.
      if (expansion > 1) DeleteFileW(argv[2]);
      FileHandle hold;
      const bool expanded = ExpandCabinet(argv[1], argv[2], hold);
      lines.push_back("expand " + std::to_string(expansion) + ": " + (expanded ? "true" : "false"));
    }
  }
  lines.push_back("loaded after: " + LoadedCabinet());
  // Written as bytes, so that no text mode turns the line ends into CR LF.
  std::string report;
  for (const std::string& line : lines) report += line + "\n";
  DWORD written_bytes = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()),
            &written_bytes, nullptr);
  return 0;
}
