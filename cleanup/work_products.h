// RemoveWorkProducts: the last stage of a run, which deletes what the run wrote.
#pragma once

#include "cleanup/run_holds.h"
#include "text/bounded_string.h"

// Lets go of the payload holds, deletes the archive and the setup (each only when its path is
// not empty), lets go of the hold on the work directory, and then deletes the work directory, in
// that order; results are not reported. The work directory is held until its files are gone, so
// that their deletions by path cannot be sent to another folder.
void RemoveWorkProducts(const BoundedString<260>& archive_path,
                        const BoundedString<260>& setup_path, const BoundedString<260>& work_dir,
                        RunHolds& holds);
