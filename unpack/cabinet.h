// ExpandCabinet: writes the first file of a Microsoft Cabinet through the system's cabinet.dll.
#pragma once

#include "base/owner.h"

// True when the cabinet's first file was written completely to a new file at destination_path,
// given the cabinet entry's creation time and attributes, flushed, and held in hold
// (HoldWrittenFile) from its write on. False leaves nothing held and nothing at
// destination_path (unless something stood there before, which is never written through), with
// ERROR_SUCCESS as the last error when the expansion failed, or the hold's error when the
// finished file could not be held. Both paths are terminated UTF-16 paths of at most 259 units.
[[nodiscard]] bool ExpandCabinet(const wchar_t* cabinet_path, const wchar_t* destination_path,
                                 FileHandle& hold);
