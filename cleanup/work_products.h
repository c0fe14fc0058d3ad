// RemoveWorkProducts: the last stage of a run, which deletes what the run wrote.
#pragma once

#include "text/bounded_string.h"

// Deletes the archive and the setup (each only when its path is not empty), then the work
// directory, in that order; results are not reported.
void RemoveWorkProducts(const BoundedString<260>& archive_path,
                        const BoundedString<260>& setup_path, const BoundedString<260>& work_dir);
