// InstallerSettings: what steers one run, read from an embedded resource, the registry, the
// command line and the environment.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "settings/registry.h"

struct InstallerSettings {
  InstallerSettings() = default;
  InstallerSettings(const InstallerSettings&) = delete;
  InstallerSettings& operator=(const InstallerSettings&) = delete;

  // The command line split by CommandLineToArgvW; owned by the record, which frees it with
  // LocalFree in one place (ScanSwitches before a new split, ReleaseInstallerSettings).
  wchar_t** argument_vector = nullptr;
  // The command line as given, not owned; the arguments behind the program name come from it.
  const wchar_t* command_line = nullptr;
  // Entries in argument_vector, the program name included.
  int32_t argument_count = 0;
  // Per-machine install: the previous setup is looked up under HKEY_LOCAL_MACHINE.
  bool system_level = false;
  // "--cleanup" or "--sorrel-frame" was given; the run ends before anything is written.
  bool unsupported_mode = false;
  // The archive, the setup and the work directory are deleted at the end of the run.
  bool cleanup_enabled = true;
  // The installed version this payload builds on, or null when the executable embeds none.
  // Points into the module's resource data: never freed, valid while the module stays loaded.
  const wchar_t* previous_version = nullptr;
  // The key under which the previous version's setup is registered: the image's RCDATA 2 when
  // it carries one, else kProductKeyName; null when the image carries one that is not a
  // well-formed key path, which the lookup refuses. Like previous_version, it points into the
  // module's resource data when it is the image's.
  const wchar_t* product_key = kProductKeyName;
};

// Fills the record from the module's RCDATA 1 and 2, the per-user cleanup value, the process
// command line and the environment, after releasing what it held. False only when the command line
// could not be split; GetLastError() then still holds the reason.
[[nodiscard]] bool ReadInstallerSettings(InstallerSettings& settings, HMODULE module);

// Splits command_line into settings.argument_vector, sets the switch flags and, while
// system_level is still false, consults "OrreryUpdateIsMachine". False only when the split
// failed; GetLastError() then still holds the reason and no switch has been looked at.
[[nodiscard]] bool ScanSwitches(InstallerSettings& settings, const wchar_t* command_line);

// Frees the argument vector, if any, and puts every field back to its default.
void ReleaseInstallerSettings(InstallerSettings& settings);
