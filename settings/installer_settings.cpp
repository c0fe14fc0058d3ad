// Reading the settings record: embedded previous version, cleanup value, switches, environment.
#include "settings/installer_settings.h"

#include <shellapi.h>

#include "base/local_memory.h"
#include "base/token_elevation.h"
#include "runlog/run_log.h"
#include "settings/registry.h"
#include "text/bounded_string.h"

static_assert(sizeof(int32_t) == sizeof(int), "CommandLineToArgvW stores an int count");

namespace {

constexpr wchar_t kCleanupValueName[] = L"SorrelInstallerCleanup";
constexpr wchar_t kMachineVariableName[] = L"OrreryUpdateIsMachine";

// Each switch and the flag it sets.
struct SwitchRule {
  const wchar_t* text;
  bool InstallerSettings::* flag;
};
constexpr SwitchRule kSwitches[] = {
    {L"--system-level", &InstallerSettings::system_level},
    {L"--cleanup", &InstallerSettings::unsupported_mode},
    {L"--sorrel-frame", &InstallerSettings::unsupported_mode},
};

// The embedded texts: the previous version and the product key.
constexpr WORD kPreviousVersionId = 1;
constexpr WORD kProductKeyId = 2;

// The resource as UTF-16 text: an even, non-zero number of bytes whose last unit is 0, or null.
// units_with_terminator gets its size in units.
const wchar_t* ResourceText(HMODULE module, HRSRC resource, DWORD& units_with_terminator) {
  const HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) {
    return nullptr;
  }
  const DWORD size_bytes = SizeofResource(module, resource);
  if (size_bytes == 0 || size_bytes % 2 != 0) {
    return nullptr;
  }
  units_with_terminator = size_bytes / 2;
  const auto* text = static_cast<const wchar_t*>(LockResource(loaded));
  if (text == nullptr || text[units_with_terminator - 1] != 0) {
    return nullptr;
  }
  return text;
}

// RCDATA 1 as UTF-16 text, which ends at its first 0 unit. Anything else, a missing resource
// included, gives null; no error is reported.
const wchar_t* FindPreviousVersion(HMODULE module) {
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kPreviousVersionId), RT_RCDATA);
  if (resource == nullptr) {
    return nullptr;
  }
  DWORD units_with_terminator = 0;
  return ResourceText(module, resource, units_with_terminator);
}

// RCDATA 2 when it is one well-formed key path with its one terminator, kProductKeyName when
// the module carries no RCDATA 2, null for any other RCDATA 2: a vendor's key that cannot be
// read as meant must not send the lookup to another key.
const wchar_t* FindProductKey(HMODULE module) {
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kProductKeyId), RT_RCDATA);
  if (resource == nullptr) {
    return kProductKeyName;
  }
  DWORD units_with_terminator = 0;
  const wchar_t* text = ResourceText(module, resource, units_with_terminator);
  // A 0 unit before the last one is a control character to the form check.
  if (text == nullptr || !IsWellFormedKeyPath(text, units_with_terminator - 1)) {
    return nullptr;
  }
  return text;
}

// Cleanup stays on unless the per-user value reads as a string starting with the digit 0; a
// 2-unit buffer holds at most one character, so that is the value "0" alone. A run elevated
// through UAC never reads it: the user's unelevated programs may write HKEY_CURRENT_USER, and
// what the run leaves behind is theirs to change.
bool IsCleanupEnabled() {
  if (IsElevatedThroughUac()) return true;
  wchar_t value[2] = {0, 0};
  if (!ReadRegistryString(HKEY_CURRENT_USER, kProductKeyName, kCleanupValueName, value, 2)) {
    return true;
  }
  return value[0] != L'0';
}

// The variable's value is exactly the single character 1. GetEnvironmentVariableW returns the
// length without terminator when the value fits the 2 units offered, the size it needs
// (terminator included) when it does not, and 0 for a missing or empty variable.
bool IsMachineInstallRequested() {
  BoundedString<2> value;
  const DWORD length = GetEnvironmentVariableW(kMachineVariableName, value.Data(), 2);
  return length == 1 && value[0] == L'1';
}

// The record's one release of its argument vector, safe when there is none; the thread's last
// error survives it.
void FreeArgumentVector(InstallerSettings& settings) {
  LocalMemory vector(settings.argument_vector);
  settings.argument_vector = nullptr;
  settings.argument_count = 0;
}

void ApplySwitch(InstallerSettings& settings, const wchar_t* argument) {
  for (const SwitchRule& rule : kSwitches) {
    if (lstrcmpiW(argument, rule.text) == 0) settings.*rule.flag = true;
  }
}

}  // namespace

bool ReadInstallerSettings(InstallerSettings& settings, HMODULE module) {
  ReleaseInstallerSettings(settings);
  settings.previous_version = FindPreviousVersion(module);
  settings.product_key = FindProductKey(module);
  settings.cleanup_enabled = IsCleanupEnabled();
  return ScanSwitches(settings, GetCommandLineW());
}

bool ScanSwitches(InstallerSettings& settings, const wchar_t* command_line) {
  // A vector from an earlier split would otherwise lose its only owner.
  FreeArgumentVector(settings);
  settings.command_line = command_line;
  // The first call binds the delay-loaded SHELL32. On failure the vector is null and the last
  // error is the reason, which must survive to the caller.
  settings.argument_vector = CommandLineToArgvW(command_line, &settings.argument_count);
  if (settings.argument_vector == nullptr) {
    settings.argument_count = 0;  // Leaves the last error alone.
    return false;
  }
  for (int32_t index = 1; index < settings.argument_count; ++index) {
    ApplySwitch(settings, settings.argument_vector[index]);
  }
  const bool system_level_by_switch = settings.system_level;
  if (!settings.system_level) {
    settings.system_level = IsMachineInstallRequested();
  }
  LogSettings(settings.system_level, system_level_by_switch, settings.cleanup_enabled,
              settings.previous_version);
  return true;
}

void ReleaseInstallerSettings(InstallerSettings& settings) {
  FreeArgumentVector(settings);
  settings.command_line = nullptr;
  settings.system_level = false;
  settings.unsupported_mode = false;
  settings.cleanup_enabled = true;
  settings.previous_version = nullptr;
  settings.product_key = kProductKeyName;
}
