// Holds on the files a run has written: open handles that keep other processes from writing,
// renaming, replacing or deleting a file while the run still uses it by its path.
#pragma once

#include <windows.h>

#include "base/owner.h"

// The payload files that a child is started with, each held from its write until the child has
// been started (then the child may open them as it likes). The access-control list of the work
// directory keeps others out only where the volume keeps such lists; these holds do so anywhere.
struct PayloadHolds {
  FileHandle archive;
  FileHandle setup;  // the setup, the cabinet while it is expanded, or the patch

  // Closes both holds; safe when nothing is held.
  void Release();
};

// Opens the file at path for reading, sharing reading alone, into hold (closing what it held
// before), so that nobody may write, rename or delete the file while it is held. False, with
// CreateFileW's last error and nothing held, when it cannot be opened so: for one, while another
// handle may write or delete it.
[[nodiscard]] bool HoldFile(const wchar_t* path, FileHandle& hold);
