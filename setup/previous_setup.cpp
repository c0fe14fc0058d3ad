// Previous setup lookup: read the registered setup path, check its version, unquote it.
#include "setup/previous_setup.h"

#include <windows.h>

#include "base/token_elevation.h"
#include "runlog/run_log.h"
#include "settings/registry.h"

namespace {

constexpr wchar_t kUninstallValueName[] = L"UninstallString";

// Drops the double quotes around a value that begins and ends with one; any other value stays
// exactly as read.
void StripEnclosingQuotes(BoundedString<260>& path) {
  const size_t length = path.Length();
  if (path[0] != L'"' || length < 2 || path[length - 1] != L'"') return;
  // The text only gets shorter, so the overlapping copy onto its own first unit always fits.
  static_cast<void>(path.Copy(path.Data() + 1));
  path[length - 2] = 0;  // the closing quote, now one unit further left
}

bool IsSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

bool IsAsciiLetter(wchar_t unit) { return (unit | 0x20) >= L'a' && (unit | 0x20) <= L'z'; }

// True for a path that names one file whatever the current directory and drive: a drive letter,
// a colon and a separator, and no "." or ".." among the components after it. A relative,
// root-relative or drive-relative path would be resolved against what the starting process
// chose, and the path's components would be resolved before anything is started.
[[nodiscard]] bool IsAbsoluteDrivePath(const wchar_t* path) {
  if (!IsAsciiLetter(path[0]) || path[1] != L':' || !IsSeparator(path[2])) return false;
  for (const wchar_t* component = path + 3; *component != 0;) {
    size_t units = 0;
    while (component[units] != 0 && !IsSeparator(component[units])) ++units;
    const bool dots_only =
        units >= 1 && units <= 2 && component[0] == L'.' && (units == 1 || component[1] == L'.');
    if (dots_only) return false;
    component += units;
    if (*component != 0) ++component;
  }
  return true;
}

// The lookup on a key holder that the caller owns and closes. A run elevated through UAC never
// starts what HKEY_CURRENT_USER names: the user's unelevated programs may write it.
[[nodiscard]] RunOutcome LookUpWithKey(HKEY root, const wchar_t* previous_version,
                                       const wchar_t* product_key, RegistryKey& key,
                                       BoundedString<260>& path) {
  if (product_key == nullptr) return RunOutcome(EXIT_PRODUCT_KEY_FAILED, ERROR_BADKEY);
  if (root == HKEY_CURRENT_USER && IsElevatedThroughUac()) {
    return RunOutcome(EXIT_PRODUCT_KEY_FAILED, ERROR_BAD_TOKEN_TYPE);
  }
  const uint32_t open_error = OpenProductKey(root, product_key, KEY_QUERY_VALUE, key);
  if (open_error != ERROR_SUCCESS) return RunOutcome(EXIT_PRODUCT_KEY_FAILED, open_error);

  const uint32_t read_error =
      ReadStringValue(key, kUninstallValueName, path.Data(), BoundedString<260>::kCapacity);
  if (read_error != ERROR_SUCCESS) return RunOutcome(EXIT_PRODUCT_KEY_FAILED, read_error);

  if (FindIgnoringCase(path.Data(), previous_version) == nullptr) {
    return RunOutcome(EXIT_PREVIOUS_SETUP_MISMATCH);
  }
  StripEnclosingQuotes(path);
  // Started by its name alone, the previous version's setup must be named absolutely.
  if (!IsAbsoluteDrivePath(path.Data())) {
    return RunOutcome(EXIT_PRODUCT_KEY_FAILED, ERROR_BAD_PATHNAME);
  }
  return RunOutcome();
}

}  // namespace

RunOutcome FindPreviousSetup(bool system_level, const wchar_t* previous_version,
                             const wchar_t* product_key, BoundedString<260>& path) {
  const HKEY root = system_level ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  RegistryKey key;
  const RunOutcome outcome = LookUpWithKey(root, previous_version, product_key, key, path);
  CloseKey(key);
  LogPreviousSetup(system_level, previous_version, product_key, outcome, path.Data());
  return outcome;
}
