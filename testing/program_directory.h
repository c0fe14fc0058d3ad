// Test support: where the build put this test program and the fixtures beside it.
#pragma once

#include <string>

// The folder that holds the running program, ending with a backslash.
std::wstring ProgramDirectory();

// A file built beside the running program (a fixture program, module or payload file).
std::wstring BesideProgram(const std::wstring& file_name);
