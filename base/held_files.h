// Holds on the files a run has written or been handed: open handles that keep other processes
// from writing, renaming, replacing or deleting a file while the run still uses it by its path.
#pragma once

#include <windows.h>

#include "base/owner.h"

// Turns writer, a handle with write access but no delete access that shares reading alone, into
// a hold on the very file it wrote: read access, sharing reading alone. The hold is opened
// through the writer's handle, never by name. In between, a bridge opened the same way holds
// the file with write sharing (which the writer needs) but no delete sharing, so the file keeps
// its name throughout; a process that opened it for writing in that moment and still has it
// open makes the hold fail. writer is closed on every way out. False, with ReOpenFile's last
// error and nothing held, when the file could not be held so.
[[nodiscard]] bool HoldWrittenFile(FileHandle& writer, FileHandle& hold);

// Opens the file at path for reading, sharing reading alone, into hold (closing what it held
// before), so that nobody may write, rename or delete the file while it is held: for a file
// that another program wrote. False, with CreateFileW's last error and nothing held, when it
// cannot be opened so: for one, while another handle may write or delete it.
[[nodiscard]] bool HoldFile(const wchar_t* path, FileHandle& hold);
