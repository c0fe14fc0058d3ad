// The test process's token, the unelevated token of its user, and a faked elevation type.
#include "testing/token_elevation.h"

#include <sddl.h>

#include <vector>

#include "testing/import_hook.h"
#include "testing/linked_token.h"

namespace token_elevation {

namespace {

// Lets tests start programs with or without elevation and makes this process see a chosen
// elevation type. UnelevatedToken supplies the token for StartProgram, and StartedProgramsOwner
// makes the same choice, so the owner it reports matches the program started. ScopedElevationType
// installs an import hook whose replacement function answers from the two variables here, which
// all its instances share without a lock.
TOKEN_ELEVATION_TYPE faked_type = TokenElevationTypeDefault;
decltype(&::GetTokenInformation) original_get_token_information = nullptr;

// Answers for whatever token is passed, without looking at it, and keeps the system's protocol:
// the needed size is reported even when the buffer is too small.
BOOL WINAPI FakedGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                     void* information, DWORD size_bytes, DWORD* returned_bytes) {
  if (information_class != TokenElevationType) {
    return original_get_token_information(token, information_class, information, size_bytes,
                                          returned_bytes);
  }
  *returned_bytes = sizeof(faked_type);
  if (size_bytes < sizeof(faked_type)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *static_cast<TOKEN_ELEVATION_TYPE*>(information) = faked_type;
  return TRUE;
}

std::wstring OwnerOf(HANDLE token) {
  DWORD size = 0;
  // Meant to fail: it only asks for the size. A null token leaves the size at 0, which gives an
  // empty owner below.
  GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenOwner, buffer.data(), size, &size)) return L"";
  wchar_t* text = nullptr;
  // Owner points into the buffer, so the buffer has to live until the conversion is done.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner, &text)) {
    return L"";
  }
  std::wstring owner = text;
  LocalFree(text);
  return owner;
}

HANDLE OpenOwnToken() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY,
                   &token);
  return token;
}

HANDLE MakeUnelevatedToken() {
  const HANDLE own = OpenOwnToken();
  if (own == nullptr) return nullptr;
  const HANDLE primary = LinkedPrimaryToken(own);
  CloseHandle(own);
  return primary;
}

}  // namespace

// Stays at TokenElevationTypeDefault when the token cannot be opened.
TOKEN_ELEVATION_TYPE OwnType() {
  const HANDLE own = OpenOwnToken();
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  if (own != nullptr) {
    GetTokenInformation(own, TokenElevationType, &type, sizeof(type), &size);
    CloseHandle(own);
  }
  return type;
}

// The first call makes the token and later calls return the same handle, or the same null if none
// could be made. Callers must not close it.
HANDLE UnelevatedToken() {
  static const HANDLE token = MakeUnelevatedToken();
  return token;
}

std::wstring StartedProgramsOwner(bool elevated) {
  if (!elevated && UnelevatedToken() != nullptr) return OwnerOf(UnelevatedToken());
  const HANDLE own = OpenOwnToken();
  const std::wstring owner = OwnerOf(own);
  if (own != nullptr) CloseHandle(own);
  return owner;
}

// The command line must be writable, since CreateProcessW may change it in place. The started
// program inherits no handles and gets this process's environment.
BOOL StartProgram(bool elevated, const wchar_t* application, wchar_t* command_line, DWORD flags,
                  const wchar_t* current_dir, STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
  if (!elevated && UnelevatedToken() != nullptr) {
    return CreateProcessAsUserW(UnelevatedToken(), application, command_line, nullptr, nullptr,
                                FALSE, flags, nullptr, current_dir, startup, process);
  }
  return CreateProcessW(application, command_line, nullptr, nullptr, FALSE, flags, nullptr,
                        current_dir, startup, process);
}

ScopedElevationType::ScopedElevationType(TOKEN_ELEVATION_TYPE type)
    : hook_(new ImportHook("advapi32.dll", "GetTokenInformation", &FakedGetTokenInformation)),
      previous_type_(faked_type) {
  faked_type = type;
  // A hook inside another keeps the system's function as the one to pass on to.
  const auto original =
      static_cast<ImportHook*>(hook_)->Original<decltype(&::GetTokenInformation)>();
  // For an inner hook the original may be the fake itself; storing that would make the fake call
  // itself without end.
  if (original != &FakedGetTokenInformation) original_get_token_information = original;
}

// Instances must end in reverse order of creation: with Full outside and Limited inside, ending
// the inner one brings back Full, and ending the outer one the type before it.
ScopedElevationType::~ScopedElevationType() {
  delete static_cast<ImportHook*>(hook_);
  faked_type = previous_type_;
}

// The constructor does not report whether the hook took hold, so a test has to ask here.
bool ScopedElevationType::IsInstalled() const {
  return static_cast<ImportHook*>(hook_)->IsInstalled();
}

}  // namespace token_elevation
