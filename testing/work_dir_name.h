// Test support: the name of a run's work directory, "TQ_" + five upper-case hexadecimal digits
// + ".tmp", written out here rather than taken from the code under test.
#pragma once

#include <string>

// The length of "TQ_XXXXX.tmp\", the work directory's name with its backslash.
inline constexpr size_t kWorkDirNameUnits = 13;

// True for "TQ_" + five digits from "0123456789ABCDEF" + ".tmp".
bool IsWorkDirectoryName(const std::wstring& name);

// True when path is base + a work directory's name + "\".
bool IsWorkDirectoryPath(const std::wstring& path, const std::wstring& base);

// The work directory that a quoted path at the head of text names: folder + a work directory's
// name + "\"; empty when text does not begin that way.
std::wstring WorkDirectoryOf(const std::wstring& text, const std::wstring& folder);
