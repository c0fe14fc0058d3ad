// The test process's token, the unelevated token of its user, and a faked elevation type.
#include "testing/token_elevation.h"

#include <sddl.h>
#include <winsafer.h>

#include <vector>

#include "testing/import_hook.h"
#include "testing/linked_token.h"
#include "testing/platform.h"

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

// How the unelevated token was made, which decides how a program is started with it.
enum class TokenForm {
  kNone,
  kLinked,  // Wine: the linked token, which Wine gives as a primary one
  kShell,   // Windows: the shell's own token, started through the logon service
  kSafer,   // Windows: a restricted copy of this process's token
};

struct UnelevatedStart {
  HANDLE token = nullptr;
  TokenForm form = TokenForm::kNone;
};

std::vector<BYTE> Information(HANDLE token, TOKEN_INFORMATION_CLASS information_class) {
  DWORD size = 0;
  GetTokenInformation(token, information_class, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, information_class, buffer.data(), size, &size)) {
    buffer.clear();
  }
  return buffer;
}

bool SameUser(HANDLE left, HANDLE right) {
  const std::vector<BYTE> left_user = Information(left, TokenUser);
  const std::vector<BYTE> right_user = Information(right, TokenUser);
  return !left_user.empty() && !right_user.empty() &&
         EqualSid(reinterpret_cast<TOKEN_USER*>(const_cast<BYTE*>(left_user.data()))->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(const_cast<BYTE*>(right_user.data()))->User.Sid);
}

// The token of the shell on this process's desktop, as a primary token of its own, when the shell
// runs as this user without elevation: what the user's own programs are started with. On
// Windows the linked token of an elevated administrator is only an identification token, which
// no process can be started with; the shell's is a real one. Null when there is no such shell
// (a service's desktop has none).
HANDLE ShellToken(HANDLE own) {
  // USER32 is loaded only here, on Windows, and only for the look-up: the test programs import
  // nothing from it.
  const HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == nullptr) return nullptr;
  const auto get_shell_window = reinterpret_cast<decltype(&::GetShellWindow)>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetShellWindow")));
  const auto get_window_thread_process_id = reinterpret_cast<decltype(&::GetWindowThreadProcessId)>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetWindowThreadProcessId")));
  DWORD shell_process_id = 0;
  const HWND shell = get_shell_window != nullptr && get_window_thread_process_id != nullptr
                         ? get_shell_window()
                         : nullptr;
  const bool found = shell != nullptr && get_window_thread_process_id(shell, &shell_process_id);
  FreeLibrary(user32);
  if (!found) return nullptr;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_process_id);
  if (process == nullptr) return nullptr;
  HANDLE shell_token = nullptr;
  const BOOL opened = OpenProcessToken(process, TOKEN_DUPLICATE | TOKEN_QUERY, &shell_token);
  CloseHandle(process);
  if (!opened) return nullptr;
  HANDLE primary = nullptr;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  if (SameUser(own, shell_token) &&
      GetTokenInformation(shell_token, TokenElevationType, &type, sizeof(type), &size) &&
      type == TokenElevationTypeLimited &&
      !DuplicateTokenEx(shell_token,
                        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    primary = nullptr;
  }
  CloseHandle(shell_token);
  return primary;
}

// A copy of this process's token as the normal-user level of software restriction makes it
// (Administrators for deny only, the administrator's privileges removed), at medium integrity, as
// an unelevated program of the user runs. Being a restricted copy of this process's own token, a
// program can be started with it through CreateProcessAsUserW without any privilege. Whether
// Windows then reports it as TokenElevationTypeLimited is not documented; the runs that depend
// on it (the run log) show it.
HANDLE SaferToken() {
  SAFER_LEVEL_HANDLE level = nullptr;
  if (!SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_NORMALUSER, SAFER_LEVEL_OPEN, &level,
                        nullptr)) {
    return nullptr;
  }
  HANDLE token = nullptr;
  if (!SaferComputeTokenFromLevel(level, nullptr, &token, 0, nullptr)) token = nullptr;
  SaferCloseLevel(level);
  if (token == nullptr) return nullptr;
  // The medium integrity level, S-1-16-8192.
  PSID medium = nullptr;
  bool lowered = false;
  if (ConvertStringSidToSidW(L"S-1-16-8192", &medium)) {
    TOKEN_MANDATORY_LABEL label = {};
    label.Label.Sid = medium;
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    lowered = SetTokenInformation(token, TokenIntegrityLevel, &label,
                                  sizeof(label) + GetLengthSid(medium)) != FALSE;
    LocalFree(medium);
  }
  if (!lowered) {
    CloseHandle(token);
    return nullptr;
  }
  return token;
}

UnelevatedStart MakeUnelevatedStart() {
  UnelevatedStart start;
  const HANDLE own = OpenOwnToken();
  if (own == nullptr) return start;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  GetTokenInformation(own, TokenElevationType, &type, sizeof(type), &size);
  if (type == TokenElevationTypeFull) {
    if (platform::IsWine()) {
      start = {LinkedPrimaryToken(own), TokenForm::kLinked};
    } else if (const HANDLE shell = ShellToken(own)) {
      start = {shell, TokenForm::kShell};
    } else {
      start = {SaferToken(), TokenForm::kSafer};
    }
    if (start.token == nullptr) start.form = TokenForm::kNone;
  }
  CloseHandle(own);
  return start;
}

const UnelevatedStart& Unelevated() {
  static const UnelevatedStart start = MakeUnelevatedStart();
  return start;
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

HANDLE UnelevatedToken() { return Unelevated().token; }

std::wstring OwnUser() {
  const HANDLE own = OpenOwnToken();
  if (own == nullptr) return L"";
  const std::vector<BYTE> user = Information(own, TokenUser);
  CloseHandle(own);
  wchar_t* text = nullptr;
  if (user.empty() ||
      !ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text)) {
    return L"";
  }
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

std::wstring StartedProgramsOwner(bool elevated) {
  if (!elevated && UnelevatedToken() != nullptr) return OwnerOf(UnelevatedToken());
  const HANDLE own = OpenOwnToken();
  const std::wstring owner = OwnerOf(own);
  if (own != nullptr) CloseHandle(own);
  return owner;
}

BOOL StartProgram(bool elevated, const wchar_t* application, wchar_t* command_line, DWORD flags,
                  const wchar_t* current_dir, STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
  const UnelevatedStart& unelevated = Unelevated();
  if (!elevated && unelevated.form == TokenForm::kShell) {
    // The logon service starts the program; without an environment block it would give the
    // program the user's default environment instead of this process's.
    wchar_t* const environment = GetEnvironmentStringsW();
    const BOOL started = CreateProcessWithTokenW(unelevated.token, 0, application, command_line,
                                                 flags | CREATE_UNICODE_ENVIRONMENT, environment,
                                                 current_dir, startup, process);
    const DWORD error = GetLastError();
    if (environment != nullptr) FreeEnvironmentStringsW(environment);
    SetLastError(error);
    return started;
  }
  if (!elevated && unelevated.token != nullptr) {
    return CreateProcessAsUserW(unelevated.token, application, command_line, nullptr, nullptr,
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
