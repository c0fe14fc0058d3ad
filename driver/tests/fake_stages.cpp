// Recording fakes of every stage the driver calls.
#include "driver/tests/fake_stages.h"

#include "cleanup/work_products.h"
#include "driver/delay_loaded_libraries.h"
#include "driver/working_set.h"
#include "settings/installer_settings.h"
#include "setup/setup_patch.h"
#include "setup/start_setup.h"
#include "unpack/payload.h"
#include "workdir/work_directory.h"

#include "testing/bounded_text.h"

// Each fake appends its name to g_record.events, and those with a result to give take it from
// g_script, so a test sets the script, runs the driver and then reads back the order of the calls
// and the paths they were given. Both objects are shared by all the fakes and keep their values
// between runs. ResetFakeStages therefore has to come before a test changes the script, since it
// puts the defaults back.
FakeStageScript g_script;
FakeStageRecord g_record;

void ResetFakeStages() {
  g_script = FakeStageScript();
  g_record = FakeStageRecord();
}

namespace {
void Record(const char* event) { g_record.events.push_back(event); }

void RecordHolds(const RunHolds& holds) { g_record.holds_seen.push_back(&holds); }

// A text that does not fit leaves the string empty, as a failed stage would.
void FillOrClear(BoundedString<260>& target, const std::wstring& text) {
  if (!Fill(target, text)) target.Clear();
}
}  // namespace

bool ReadInstallerSettings(InstallerSettings& settings, HMODULE) {
  Record("read_settings");
  // Both flags are filled in before the failure check, so a failed read still hands them to the
  // caller.
  settings.unsupported_mode = g_script.unsupported_mode;
  settings.cleanup_enabled = g_script.cleanup_enabled;
  if (!g_script.settings_read) {
    // Set after Record, whose allocation could otherwise change the thread's last error.
    SetLastError(g_script.settings_error);
    return false;
  }
  return true;
}

void ReleaseInstallerSettings(InstallerSettings&) { Record("release_settings"); }

void ReleaseDelayLoadedLibraries() { Record("release_libraries"); }

bool MakeWorkDirectory(const wchar_t* base_directory, BoundedString<260>& work_dir,
                       RunOutcome& outcome, RunHolds& holds) {
  Record("make_work_dir");
  RecordHolds(holds);
  g_record.module_dir = base_directory;
  outcome = g_script.work_dir_outcome;
  if (!outcome.Succeeded()) return false;
  FillOrClear(work_dir, g_script.work_dir);
  return true;
}

RunOutcome UnpackPayload(HMODULE, const BoundedString<260>& work_dir,
                         BoundedString<260>& setup_path, BoundedString<3>& setup_type,
                         BoundedString<260>& archive_path, BoundedString<3>& archive_type,
                         RunHolds& holds) {
  Record("unpack");
  RecordHolds(holds);
  FillOrClear(archive_path, std::wstring(work_dir.Data()) + g_script.archive_name);
  FillOrClear(setup_path, std::wstring(work_dir.Data()) + g_script.setup_name);
  (void)archive_type.Copy(g_script.archive_type.c_str());
  (void)setup_type.Copy(g_script.setup_type.c_str());
  return g_script.unpack_outcome;
}

RunOutcome UpdateSetupFromPatch(const InstallerSettings&, const BoundedString<260>& setup_path,
                                const BoundedString<260>& new_setup_path, RunHolds& holds) {
  Record("update_setup");
  RecordHolds(holds);
  g_record.patch_path = setup_path.Data();
  g_record.new_setup_path = new_setup_path.Data();
  return g_script.patch_outcome;
}

RunOutcome StartSetup(const InstallerSettings&, const BoundedString<260>&,
                      const BoundedString<260>& setup_path, bool archive_is_packed,
                      RunHolds& holds) {
  Record("start_setup");
  RecordHolds(holds);
  g_record.started_setup_path = setup_path.Data();
  g_record.archive_is_packed = archive_is_packed;
  return g_script.setup_outcome;
}

void RemoveWorkProducts(const BoundedString<260>& archive_path,
                        const BoundedString<260>& setup_path, const BoundedString<260>& work_dir,
                        RunHolds& holds) {
  Record("remove_products");
  RecordHolds(holds);
  g_record.removed_archive = archive_path.Data();
  g_record.removed_setup = setup_path.Data();
  g_record.removed_work_dir = work_dir.Data();
}

void TrimWorkingSet() { Record("trim"); }
