// The protected access-control list of the work directory, and the owner SID it names.
#pragma once

#include <windows.h>

#include "text/bounded_string.h"

// Sets *descriptor to none, then, unless the base directory's volume reports that it keeps no
// access-control lists (one whose flags cannot be had may keep them), to a new descriptor (released
// by the caller with LocalFree) with the work directory's protected DACL. True with no descriptor:
// create without explicit security. False: a descriptor was needed and could not be built; the last
// error is the failing call's.
[[nodiscard]] bool BuildWorkDirSecurity(const wchar_t* base_directory,
                                        PSECURITY_DESCRIPTOR* descriptor);

// The owner SID that the process token assigns to new objects, as text that the caller releases
// with LocalFree. False with the failing call's last error.
[[nodiscard]] bool QueryOwnerSidString(wchar_t** sid_text);

// The descriptor text for an owner SID text: the fixed entries, the SID, ")". False with
// ERROR_INSUFFICIENT_BUFFER when it does not fit; the text then reads as far as it fitted.
[[nodiscard]] bool BuildWorkDirDescriptorText(const wchar_t* sid_text, BoundedString<300>& text);
