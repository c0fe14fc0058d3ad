// RunHolds: every hold of one run, owned by the driver, passed to the stages that take or let
// go of a hold, and released by the cleanup.
#pragma once

#include "base/owner.h"

// The work directory, held from its creation until the files in it are gone, and the payload
// files the children are started with, each held from its write until its child no longer
// needs the hold. The work directory's access-control list keeps others out only where the
// volume keeps such lists; the holds do so on every volume.
struct RunHolds {
  RunHolds() = default;
  RunHolds(const RunHolds&) = delete;
  RunHolds& operator=(const RunHolds&) = delete;

  // Without delete sharing: nobody can rename or delete the directory, or put another folder or
  // a link in its place.
  FileHandle work_dir;
  // The archive: held while setup runs, unless the work directory is protected.
  FileHandle archive;
  // The setup, the cabinet until its setup is expanded and held, the patch until the previous
  // version's setup has started, or the new setup it wrote.
  FileHandle setup;
  // The work directory got the protected access-control list: the volume keeps such lists, so
  // that only Administrators, LocalSystem and the run's own owner may open what lies in it.
  bool work_dir_protected = false;

  // Lets go of the payload files; the work directory stays held.
  void ReleaseFiles() {
    archive.Reset();
    setup.Reset();
  }
};
