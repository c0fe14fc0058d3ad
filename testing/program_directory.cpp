// Test support: the folder of the running program.
#include "testing/program_directory.h"

#include <windows.h>

std::wstring ProgramDirectory() {
  // The longest path Windows can give a module; GetModuleFileNameW returns the units copied
  // without the terminator, or the buffer size when it had to cut the name.
  std::wstring path(32768, L'\0');
  const DWORD units = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(units);
  return path.substr(0, path.rfind(L'\\') + 1);
}

std::wstring BesideProgram(const std::wstring& file_name) { return ProgramDirectory() + file_name; }
