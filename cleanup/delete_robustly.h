// DeleteRobustly: the one deletion operation, with retries while the path is busy.
#pragma once

#include <stdint.h>

// Deletes one file, empty directory or link (the link itself, never its target). Retries every
// 100 ms while the path is shared without delete access, still has entries or lingers after a
// delete request, and clears a read-only attribute that stands in the way. True when the path
// was found to name nothing; false when the call gave up, after at most 99 waits, or at once
// for an error it has no answer for. After false the path may still exist.
[[nodiscard]] bool DeleteRobustly(const wchar_t* path);

// The FileAttributes to write back when FILE_ATTRIBUTE_READONLY is cleared. A record without any
// other bit gets FILE_ATTRIBUTE_NORMAL, since 0 tells the file system to leave the attributes as
// they are.
[[nodiscard]] uint32_t AttributesWithoutReadOnly(uint32_t attributes);
