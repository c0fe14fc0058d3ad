// The installation driver: settings, own directory, work directory, payload, optional setup
// patching, setup, cleanup, in this order, each stage starting only when the one before succeeded.
#include "driver/run_installer.h"

#include "base/payload_forms.h"
#include "cleanup/work_products.h"
#include "driver/delay_loaded_libraries.h"
#include "driver/stage_marks.h"
#include "driver/working_set.h"
#include "runlog/run_log.h"
#include "settings/installer_settings.h"
#include "setup/setup_patch.h"
#include "setup/start_setup.h"
#include "text/bounded_string.h"
#include "unpack/payload.h"
#include "workdir/work_directory.h"

namespace {

// What the payload's types mean, from the table of payload forms; a type that is none of its
// rows is neither a packed archive nor a patch.
bool IsPackedArchive(const BoundedString<3>& archive_type) {
  const PayloadForm* const form = FindPayloadForm(archive_type.Data());
  return form != nullptr && form->archive == ArchiveForm::kPacked;
}
bool IsSetupPatch(const BoundedString<3>& setup_type) {
  const PayloadForm* const form = FindPayloadForm(setup_type.Data());
  return form != nullptr && form->setup == SetupForm::kPatch;
}

// The executable's own directory, with its trailing backslash, in module_dir. A name that was
// cut, could not be had, or holds no backslash stops the run before anything is created: the
// outcome is EXIT_PATH_TOO_LONG, the code for a path that does not fit its buffer.
[[nodiscard]] bool FindModuleDirectory(HMODULE module, BoundedString<260>& module_dir,
                                       RunOutcome& outcome) {
  // Returns the length without terminator, or the buffer size (260) when the name was cut.
  const DWORD length = GetModuleFileNameW(module, module_dir.Data(), kPathCapacity);
  if (length == 0) {
    outcome = RunOutcome(EXIT_PATH_TOO_LONG, GetLastError());
    return false;
  }
  if (length >= kPathCapacity) {
    outcome = RunOutcome(EXIT_PATH_TOO_LONG, ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  wchar_t* after_separator = FindAfterLastSeparator(module_dir.Data(), length);
  if (after_separator == module_dir.Data()) {
    outcome = RunOutcome(EXIT_PATH_TOO_LONG, ERROR_BAD_PATHNAME);
    return false;
  }
  *after_separator = 0;
  return true;
}

// Where the previous version's setup writes the new setup: "setup.exe" in the work directory.
// False when that path does not fit.
[[nodiscard]] bool MakeNewSetupPath(const BoundedString<260>& work_dir,
                                    BoundedString<260>& new_setup_path) {
  return new_setup_path.Copy(work_dir.Data()) && new_setup_path.Append(kSetupFileName);
}

// Setup patching path: the previous version's setup turns the patch at setup_path into
// new_setup_path, and setup starts from there. setup_path names what the cleanup removes.
[[nodiscard]] RunOutcome RunPatchedSetup(const InstallerSettings& settings,
                                         const BoundedString<260>& new_setup_path,
                                         const BoundedString<260>& archive_path,
                                         const BoundedString<3>& archive_type,
                                         BoundedString<260>& setup_path, RunHolds& holds) {
  const RunOutcome patched = UpdateSetupFromPatch(settings, setup_path, new_setup_path, holds);
  if (!patched.Succeeded()) {
    // The patch is gone or must stay; either way the cleanup must not name it.
    setup_path.Clear();
    TrimWorkingSet();
    return patched;
  }
  // new_setup_path has the same capacity, so the copy always fits.
  (void)setup_path.Copy(new_setup_path.Data());
  TrimWorkingSet();
  return StartSetup(settings, archive_path, setup_path, IsPackedArchive(archive_type), holds);
}

// Every stage from the work directory on; settings are read and released by the caller.
RunOutcome RunStages(HMODULE module, const InstallerSettings& settings) {
  RunOutcome outcome;
  BoundedString<260> module_dir;
  if (!FindModuleDirectory(module, module_dir, outcome)) return outcome;
  BOOTSTRAP_STAGE_MARK("own directory found");

  BoundedString<260> work_dir;
  // Every hold of the run, from the work directory's creation until the cleanup lets go.
  RunHolds holds;
  if (!MakeWorkDirectory(module_dir.Data(), work_dir, outcome, holds)) return outcome;
  BOOTSTRAP_STAGE_MARK("work directory made");

  BoundedString<260> archive_path;
  BoundedString<260> setup_path;
  BoundedString<3> archive_type;
  BoundedString<3> setup_type;
  outcome =
      UnpackPayload(module, work_dir, setup_path, setup_type, archive_path, archive_type, holds);
  BOOTSTRAP_STAGE_MARK("payload written");
  if (!outcome.Succeeded()) {
    TrimWorkingSet();
  } else if (!IsSetupPatch(setup_type)) {
    TrimWorkingSet();
    BOOTSTRAP_STAGE_MARK("working set trimmed");
    outcome = StartSetup(settings, archive_path, setup_path, IsPackedArchive(archive_type), holds);
    BOOTSTRAP_STAGE_MARK("setup ended");
  } else {
    BoundedString<260> new_setup_path;
    // The one stop that skips trimming and cleanup.
    if (!MakeNewSetupPath(work_dir, new_setup_path)) return RunOutcome(EXIT_PATH_TOO_LONG);
    outcome =
        RunPatchedSetup(settings, new_setup_path, archive_path, archive_type, setup_path, holds);
  }

  if (settings.cleanup_enabled) {
    RemoveWorkProducts(archive_path, setup_path, work_dir, holds);
  }
  BOOTSTRAP_STAGE_MARK("cleanup done");
  return outcome;
}

}  // namespace

RunOutcome RunInstaller(HMODULE module) {
  BOOTSTRAP_STAGE_MARK("driver started");
  OpenRunLog(module);
  InstallerSettings settings;
  RunOutcome outcome;
  if (!ReadInstallerSettings(settings, module)) {
    outcome = RunOutcome(EXIT_SETTINGS_FAILED, GetLastError());
  } else if (settings.unsupported_mode) {
    outcome = RunOutcome(EXIT_UNSUPPORTED_MODE);
  } else {
    BOOTSTRAP_STAGE_MARK("settings read");
    // The command line is split and nothing calls SHELL32 again: it leaves the process, with
    // what it alone pulled in (GDI32, SHLWAPI and more), before the payload passes through.
    // The argument vector lies in the process heap and stays valid.
    ReleaseDelayLoadedLibraries();
    outcome = RunStages(module, settings);
  }
  ReleaseInstallerSettings(settings);
  LogRunEnd(outcome);
  return outcome;
}
