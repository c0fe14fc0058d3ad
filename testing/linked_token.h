// The primary token of a UAC-split user's unelevated programs, derived from an elevated token.
// Header-only and Win32 only, so that a program without a C runtime (the benchmark's start
// through the unelevated token) can use it as the tests do.
#pragma once

#include <windows.h>

namespace token_elevation {

// A primary token made from own's linked token when own is elevated through UAC
// (TokenElevationTypeFull); null when it is not, or when a call fails. own needs TOKEN_QUERY;
// the caller closes what it is given.
inline HANDLE LinkedPrimaryToken(HANDLE own) {
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  HANDLE primary = nullptr;
  if (GetTokenInformation(own, TokenElevationType, &type, sizeof(type), &size) &&
      type == TokenElevationTypeFull &&
      GetTokenInformation(own, TokenLinkedToken, &linked, sizeof(linked), &size)) {
    if (!DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                          TokenPrimary, &primary)) {
      primary = nullptr;
    }
    CloseHandle(linked.LinkedToken);
  }
  return primary;
}

}  // namespace token_elevation
