// The suite's manifest, "suite.txt" beside the runner: one line per test program, written by the
// build from the same records that register the programs with CTest, so that the runner
// reproduces what CTest gives each program.
//
// Line format, fields separated by tabs:
//   <program file> <time limit in seconds> <locks, comma-separated, or -> [NAME=value ...]
// Programs that share a lock never run at the same time (CTest's RESOURCE_LOCK); the NAME=value
// fields are environment variables the program gets on top of the runner's own. Empty lines
// and lines that begin with '#' are ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace suite {

struct ProgramEntry {
  std::wstring file;  // the program's file name, beside the runner
  std::wstring name;  // the file name without ".exe"
  unsigned time_limit_seconds = 600;
  std::vector<std::wstring> locks;
  std::vector<std::wstring> environment;  // NAME=value
};

// Reads the manifest; nothing, with a message in error, when it cannot be read or a line is
// malformed.
std::optional<std::vector<ProgramEntry>> ReadManifest(const std::wstring& path, std::string& error);

}  // namespace suite
