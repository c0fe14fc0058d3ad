// The process token's elevation type.
#include "base/token_elevation.h"

#include "base/owner.h"

bool IsElevatedThroughUac() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return true;
  const ObjectHandle token(opened);
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeFull;
  DWORD size_bytes = 0;
  // A failed query leaves the type as it was set above.
  GetTokenInformation(token.Get(), TokenElevationType, &type, sizeof(type), &size_bytes);
  return type == TokenElevationTypeFull;
}
