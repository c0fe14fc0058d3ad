// The NT file-information records this system hands to ntdll, with their published sizes, and
// the one delete-on-close request.
#pragma once

#include <windows.h>

#include <winternl.h>

#include <stdint.h>

// FILE_BASIC_INFORMATION: four times and the attributes, padded to 8 bytes.
static_assert(sizeof(FILE_BASIC_INFORMATION) == 40);
// FILE_DISPOSITION_INFORMATION: one BOOLEAN, DeleteFile (mingw names it DoDeleteFile).
static_assert(sizeof(FILE_DISPOSITION_INFORMATION) == 1);

// Asks that the file or directory open as `file` be removed when its last handle closes; the
// handle needs DELETE access. ERROR_SUCCESS when the request was accepted, else the request's
// status as a Windows error (a directory that is not empty gives ERROR_DIR_NOT_EMPTY).
[[nodiscard]] uint32_t MarkDeleteOnClose(HANDLE file);
