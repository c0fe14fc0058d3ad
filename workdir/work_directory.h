// MakeWorkDirectory: the run's own, newly named, access-restricted directory beside the
// bootstrapper.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/run_outcome.h"
#include "base/work_dir_name.h"
#include "cleanup/run_holds.h"
#include "text/bounded_string.h"

// Creates base_directory + "TQ_" + five upper-case hex digits + ".tmp" and leaves its path, with
// a trailing backslash, in work_dir, and the directory open in holds.work_dir: without delete
// sharing, so that nobody can rename or delete it, or put another folder or a link in its place,
// while the handle is held (the cleanup closes it just before it deletes the directory);
// holds.work_dir_protected tells whether it got the protected descriptor. The
// base directory must end with a backslash. True exactly when outcome's exit code is 0;
// otherwise outcome is {108, 0} for a base directory longer than 246 units, {117, error} when
// the needed security descriptor could not be built, {109, 0} when all ten attempts failed.
[[nodiscard]] bool MakeWorkDirectory(const wchar_t* base_directory, BoundedString<260>& work_dir,
                                     RunOutcome& outcome, RunHolds& holds);

// Room that a name needs behind "TQ_": five digits, ".tmp", the backslash and the terminator.
constexpr size_t kWorkDirNameRoom = kWorkDirDigits + kWorkDirSuffixUnits + 2;

// Writes the five digits of a name drawn from random_bytes (both digits of bytes 0 and 1, the
// high digit of byte 2) and ".tmp" at name_start, over whatever stood there; name_start must
// leave kWorkDirNameRoom units. False, writing nothing, when it does not.
[[nodiscard]] bool WriteWorkDirName(const uint8_t (&random_bytes)[4], BoundedString<260>& work_dir,
                                    size_t name_start);
