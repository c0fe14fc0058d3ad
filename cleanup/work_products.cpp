// The run's products go in a fixed order: both files lie inside the work directory, which can
// only go once it is empty.
#include "cleanup/work_products.h"

#include "cleanup/delete_robustly.h"

void RemoveWorkProducts(const BoundedString<260>& archive_path,
                        const BoundedString<260>& setup_path, const BoundedString<260>& work_dir,
                        RunHolds& holds) {
  // A held file cannot be deleted.
  holds.ReleaseFiles();
  // No deletion changes a run's outcome, so the results are not looked at.
  // A path that was never filled is empty: its length is 0 exactly when its first unit is.
  if (!archive_path.IsEmpty()) static_cast<void>(DeleteRobustly(archive_path.Data()));
  if (!setup_path.IsEmpty()) static_cast<void>(DeleteRobustly(setup_path.Data()));
  // The hold shares no deletion, so it would refuse the directory's own.
  holds.work_dir.Reset();
  static_cast<void>(DeleteRobustly(work_dir.Data()));
}
