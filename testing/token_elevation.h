// The two tokens UAC gives an administrator, as the tests meet them: Wine starts every process
// with the full token of a user whom UAC splits, and an elevated Windows test run does too. The
// bootstrappers that the tests start run with the user's unelevated (linked) token, as a user's
// own programs would, unless a test asks for an elevated run; a test in this process can make
// the code under test see another elevation type.
#pragma once

#include <windows.h>

#include <string>

namespace token_elevation {

// This process's elevation type, read by the test's own query.
TOKEN_ELEVATION_TYPE OwnType();

// The primary token of this user's unelevated programs when this process runs elevated through
// UAC (TokenElevationTypeFull), null otherwise: the process is then unelevated itself, or its
// user is not split. Made once per process: under Wine from the linked token; on Windows, where
// the linked token is only an identification token, the shell's token when the shell on this
// desktop runs as this user unelevated, else a normal-user copy of this process's token made by
// SaferComputeTokenFromLevel at medium integrity.
HANDLE UnelevatedToken();

// This process's user SID, in string form: the same in its elevated and unelevated tokens.
std::wstring OwnUser();

// The owner SID, in string form, that the token a started program runs with gives new objects.
std::wstring StartedProgramsOwner(bool elevated);

// CreateProcessW, with UnelevatedToken() unless elevated is set or there is none: the shell's
// token through CreateProcessWithTokenW (with this process's environment), the others through
// CreateProcessAsUserW. Neither takes an inheritable handle.
BOOL StartProgram(bool elevated, const wchar_t* application, wchar_t* command_line, DWORD flags,
                  const wchar_t* current_dir, STARTUPINFOW* startup, PROCESS_INFORMATION* process);

// While it lives, GetTokenInformation called from this program's own code reports type for
// TokenElevationType; every other query goes to the system. One may live inside another.
class ScopedElevationType {
 public:
  explicit ScopedElevationType(TOKEN_ELEVATION_TYPE type);
  ~ScopedElevationType();
  ScopedElevationType(const ScopedElevationType&) = delete;
  ScopedElevationType& operator=(const ScopedElevationType&) = delete;
  bool IsInstalled() const;

 private:
  void* hook_;
  TOKEN_ELEVATION_TYPE previous_type_;
};

}  // namespace token_elevation
