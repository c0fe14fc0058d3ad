// FindPreviousSetup: the installed previous version's setup program, found through the registry.
#pragma once

#include "base/run_outcome.h"
#include "text/bounded_string.h"

// Reads "UninstallString" of product_key (the settings' product_key: kProductKeyName or the key
// the image names) in the 32-bit view of HKEY_LOCAL_MACHINE (system_level) or
// HKEY_CURRENT_USER, requires previous_version inside it (ASCII case ignored; a null or empty
// previous_version is found in every value) and strips one pair of enclosing double quotes.
// Success is {0, 0} with path holding the setup's path; otherwise {EXIT_PRODUCT_KEY_FAILED,
// registry error}, {EXIT_PREVIOUS_SETUP_MISMATCH, 0}, or {EXIT_PRODUCT_KEY_FAILED,
// ERROR_BAD_PATHNAME} for a path that is not absolute (a drive letter, a colon and a separator,
// and no "." or ".." components), and path is undefined. A null product_key (the image's key is
// malformed) gives {EXIT_PRODUCT_KEY_FAILED, ERROR_BADKEY}. In a run elevated through UAC,
// HKEY_CURRENT_USER is not read: the outcome is {EXIT_PRODUCT_KEY_FAILED, ERROR_BAD_TOKEN_TYPE}.
[[nodiscard]] RunOutcome FindPreviousSetup(bool system_level, const wchar_t* previous_version,
                                           const wchar_t* product_key, BoundedString<260>& path);
