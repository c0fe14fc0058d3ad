// The name of a run's work directory: kWorkDirPrefix, kWorkDirDigits upper-case hexadecimal
// digits, kWorkDirSuffix ("TQ_" + five digits + ".tmp"). The work directory stage makes such
// names; the run log, which lies below that stage, refuses a folder named so.
#pragma once

#include <stddef.h>

inline constexpr wchar_t kWorkDirPrefix[] = L"TQ_";
inline constexpr size_t kWorkDirDigits = 5;
inline constexpr wchar_t kWorkDirSuffix[] = L".tmp";

inline constexpr size_t kWorkDirPrefixUnits = sizeof(kWorkDirPrefix) / sizeof(wchar_t) - 1;
inline constexpr size_t kWorkDirSuffixUnits = sizeof(kWorkDirSuffix) / sizeof(wchar_t) - 1;
// The units of a whole name, without the backslash behind it.
inline constexpr size_t kWorkDirNameLength =
    kWorkDirPrefixUnits + kWorkDirDigits + kWorkDirSuffixUnits;
