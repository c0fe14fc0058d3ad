// WriteBlobToFile: writes one resource's bytes to a new file, leaving nothing behind on failure.
#pragma once

#include "unpack/resource_blob.h"

// True when the whole blob was written to a new file at path (an existing file is replaced).
// On false no file is left at path and the thread's last error describes the failure.
[[nodiscard]] bool WriteBlobToFile(const ResourceBlob& blob, const wchar_t* path);
