// UnpackPayload: writes the archive and the setup that the executable carries into the work
// directory.
#pragma once

#include <windows.h>

#include "base/run_outcome.h"
#include "cleanup/run_holds.h"
#include "text/bounded_string.h"

// Finds the archive and the setup among module's resources of the types "B7", "BL" and "BN",
// in that order, and writes both into work_dir (which ends with a backslash); a setup of type
// "BL" is a cabinet, expanded to "setup.exe" and then deleted. On success the paths name the
// files written, the types say under which type each item was found, and holds.archive and
// holds.setup hold both files, each from its write on (the cabinet while it is expanded). Every
// file is created new: a name that already stands fails its write. A file written but not held
// counts as not written, and its outcome keeps the hold's Windows error. The caller passes all
// four out-parameters empty; on failure they hold what was set before the failing step, and
// holds what was held by then.
[[nodiscard]] RunOutcome UnpackPayload(HMODULE module, const BoundedString<260>& work_dir,
                                       BoundedString<260>& setup_path, BoundedString<3>& setup_type,
                                       BoundedString<260>& archive_path,
                                       BoundedString<3>& archive_type, RunHolds& holds);
