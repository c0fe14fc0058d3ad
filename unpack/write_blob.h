// WriteBlobToFile: writes one resource's bytes to a new file, leaving nothing behind on failure.
#pragma once

#include "base/owner.h"
#include "unpack/resource_blob.h"

// True when the whole blob was written to a new file at path and that file is held in hold
// (HoldWrittenFile), from its write on. A name that already stands, a link included, is never
// written through: the call fails with ERROR_FILE_EXISTS. On false nothing is held, no file is
// left at path (unless one stood there before) and the thread's last error describes the
// failure: the creation's, the write's or the hold's.
[[nodiscard]] bool WriteBlobToFile(const ResourceBlob& blob, const wchar_t* path, FileHandle& hold);
