// UnpackPayload: writes the archive and the setup that the executable carries into the work
// directory.
#pragma once

#include <windows.h>

#include "base/held_files.h"
#include "base/run_outcome.h"
#include "text/bounded_string.h"

// Finds the archive and the setup among module's resources of the types "B7", "BL" and "BN",
// in that order, and writes both into work_dir (which ends with a backslash); a setup of type
// "BL" is a cabinet, expanded to "setup.exe" and then deleted. On success the paths name the
// files written, the types say under which type each item was found, and holds holds both files
// (each from right after its write; the cabinet while it is expanded). A file written but not
// held counts as not written. The caller passes all four out-parameters empty; on failure they
// hold what was set before the failing step, and holds what was held by then.
[[nodiscard]] RunOutcome UnpackPayload(HMODULE module, const BoundedString<260>& work_dir,
                                       BoundedString<260>& setup_path, BoundedString<3>& setup_type,
                                       BoundedString<260>& archive_path,
                                       BoundedString<3>& archive_type, PayloadHolds& holds);
