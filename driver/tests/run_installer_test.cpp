// The driver's fixed sequence of stages and every stop of its failure table, against recording
// fakes of the stages; and the run's own directory taken from real module file names.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_installer.h"
#include "driver/tests/fake_stages.h"
#include "testing/program_directory.h"

namespace {

using Events = std::vector<std::string>;

// The handle of the running test program. GetModuleHandleW adds no reference, so it must not be
// passed to FreeLibrary. With it, RunInstaller should find the directory that ProgramDirectory()
// names.
HMODULE OwnModule() { return GetModuleHandleW(nullptr); }

// One row of the table. `arrange` is a plain function pointer, so its lambda cannot capture; it
// changes the script it is handed. `events` holds the complete expected sequence, which makes a
// missing, extra or reordered stage fail the row.
struct SequenceCase {
  const char* name;
  void (*arrange)(FakeStageScript&);
  RunOutcome expected;
  Events events;
};

// Each row changes the script of the fakes, makes one run and compares both halves of the outcome
// and the recorded stages. "release_settings" closes the sequence in each row, even where reading
// the settings failed. "remove_products" is absent when the run stops before unpacking, when
// cleanup is off, and when the new setup path is too long.
TEST(RunInstallerTest, RunsStagesInOrderAndStopsAsTheFailureTableSays) {
  const std::vector<SequenceCase> cases = {
      {"settings not read",
       [](FakeStageScript& s) {
         s.settings_read = false;
         s.settings_error = 8;
       },
       {EXIT_SETTINGS_FAILED, 8},
       {"read_settings", "release_settings"}},
      {"unsupported mode",
       [](FakeStageScript& s) { s.unsupported_mode = true; },
       {EXIT_UNSUPPORTED_MODE, 0},
       {"read_settings", "release_settings"}},
      {"work directory not made",
       [](FakeStageScript& s) { s.work_dir_outcome = {EXIT_WORK_DIR_SECURITY_FAILED, 1336}; },
       {EXIT_WORK_DIR_SECURITY_FAILED, 1336},
       {"read_settings", "release_libraries", "make_work_dir", "release_settings"}},
      {"payload not unpacked",
       [](FakeStageScript& s) { s.unpack_outcome = {EXIT_ARCHIVE_FAILED, 2}; },
       {EXIT_ARCHIVE_FAILED, 2},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "trim", "remove_products",
        "release_settings"}},
      {"cabinet setup runs",
       [](FakeStageScript&) {},
       {0, 0},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "trim", "start_setup",
        "remove_products", "release_settings"}},
      {"setup exit code passes through",
       [](FakeStageScript& s) { s.setup_outcome = {112, 0}; },
       {112, 0},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "trim", "start_setup",
        "remove_products", "release_settings"}},
      {"setup failed to start",
       [](FakeStageScript& s) { s.setup_outcome = {EXIT_SETUP_LAUNCH_FAILED, 193}; },
       {EXIT_SETUP_LAUNCH_FAILED, 193},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "trim", "start_setup",
        "remove_products", "release_settings"}},
      {"cleanup switched off",
       [](FakeStageScript& s) { s.cleanup_enabled = false; },
       {0, 0},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "trim", "start_setup",
        "release_settings"}},
      {"lower-case b7 is not a patch",
       [](FakeStageScript& s) { s.setup_type = L"b7"; },
       {0, 0},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "trim", "start_setup",
        "remove_products", "release_settings"}},
      {"patch turned into setup",
       [](FakeStageScript& s) { s.setup_type = L"B7"; },
       {0, 0},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "update_setup", "trim",
        "start_setup", "remove_products", "release_settings"}},
      {"patching failed",
       [](FakeStageScript& s) {
         // Upper-case B7 puts "update_setup" between "unpack" and "trim". A failed patch skips
         // "start_setup", yet the trim and the removal still take place.
         s.setup_type = L"B7";
         s.patch_outcome = {EXIT_PREVIOUS_SETUP_MISMATCH, 0};
       },
       {EXIT_PREVIOUS_SETUP_MISMATCH, 0},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "update_setup", "trim",
        "remove_products", "release_settings"}},
      {"previous setup ended with 5",
       [](FakeStageScript& s) {
         // An exit code of 5 with no Windows error stops the run just as the driver's own codes
         // do: what counts as failure here is the non-zero exit code, and it is returned
         // unchanged.
         s.setup_type = L"B7";
         s.patch_outcome = {5, 0};
       },
       {5, 0},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "update_setup", "trim",
        "remove_products", "release_settings"}},
      {"patched setup failed to start",
       [](FakeStageScript& s) {
         // Patching keeps its default outcome here, so "start_setup" is reached, and its failure
         // becomes the result of the run.
         s.setup_type = L"B7";
         s.setup_outcome = {EXIT_SETUP_LAUNCH_FAILED, 193};
       },
       {EXIT_SETUP_LAUNCH_FAILED, 193},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "update_setup", "trim",
        "start_setup", "remove_products", "release_settings"}},
      {"patching failed, cleanup switched off",
       [](FakeStageScript& s) {
         // Two conditions at once: the failed patch drops "start_setup" and the cleanup switch
         // drops "remove_products", while the patch's exit code and Windows error still come back.
         s.setup_type = L"B7";
         s.cleanup_enabled = false;
         s.patch_outcome = {EXIT_PRODUCT_KEY_FAILED, 2};
       },
       {EXIT_PRODUCT_KEY_FAILED, 2},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "update_setup", "trim",
        "release_settings"}},
      {"new setup path does not fit",
       [](FakeStageScript& s) {
         // One-unit names keep the archive and the patch at 251 + 1 = 252 units, so the path that
         // overflows is the new setup's: 251 + 9 = 260. The run stops after "unpack" and before
         // "update_setup".
         s.setup_type = L"B7";
         s.archive_name = L"a";
         s.setup_name = L"s";
         // 251 units: "setup.exe" would make 260.
         s.work_dir = L"C:\\" + std::wstring(247, L'w') + L"\\";
       },
       {EXIT_PATH_TOO_LONG, 0},
       {"read_settings", "release_libraries", "make_work_dir", "unpack", "release_settings"}},
  };
  for (const SequenceCase& row : cases) {
    SCOPED_TRACE(row.name);
    // The script and the record are globals shared by the tests, so the reset has to come before
    // `arrange`; afterwards it would undo the row's changes.
    ResetFakeStages();
    row.arrange(g_script);
    const RunOutcome outcome = RunInstaller(OwnModule());
    EXPECT_EQ(outcome.exit_code, row.expected.exit_code);
    EXPECT_EQ(outcome.windows_error, row.expected.windows_error);
    EXPECT_EQ(g_record.events, row.events);
  }
}

// The accepting side of the limit: 3 + 246 + 1 = 250 units of directory plus 9 for "setup.exe"
// give 259, which with the terminating null fills MAX_PATH exactly. One unit more is the failing
// row of the sequence table.
TEST(RunInstallerTest, NewSetupPathOfExactly259UnitsIsAccepted) {
  ResetFakeStages();
  g_script.setup_type = L"B7";
  g_script.archive_name = L"a";
  g_script.setup_name = L"s";
  g_script.work_dir = L"C:\\" + std::wstring(246, L'w') + L"\\";  // 250 units + 9 = 259
  EXPECT_EQ(RunInstaller(OwnModule()).exit_code, 0u);
  // The exit code alone would not show a shortened path, so the length that reached the patch
  // stage is checked too.
  EXPECT_EQ(g_record.new_setup_path.size(), 259u);
}

TEST(RunInstallerTest, PassesPathsAndArchiveKindToTheStages) {
  struct PathCase {
    const char* name;
    std::wstring archive_type;
    std::wstring setup_type;
    bool patch_fails;
    bool packed;
    std::wstring started;
    std::wstring removed_setup;
  };
  const std::wstring dir = FakeStageScript().work_dir;
  const std::vector<PathCase> cases = {
      {"packed archive, cabinet setup", L"B7", L"BL", false, true, dir + L"setup.exe",
       dir + L"setup.exe"},
      {"plain archive, plain setup", L"BN", L"BN", false, false, dir + L"setup.exe",
       dir + L"setup.exe"},
      {"plain archive, patched setup", L"BL", L"B7", false, false, dir + L"setup.exe",
       dir + L"setup.exe"},
      {"packed archive, patched setup", L"B7", L"B7", false, true, dir + L"setup.exe",
       dir + L"setup.exe"},
      {"failed patching empties the setup path", L"B7", L"B7", true, false, L"", L""},
  };
  for (const PathCase& row : cases) {
    SCOPED_TRACE(row.name);
    ResetFakeStages();
    g_script.archive_type = row.archive_type;
    g_script.setup_type = row.setup_type;
    if (row.setup_type == L"B7") g_script.setup_name = L"SETUP.PATCH";
    if (row.patch_fails) g_script.patch_outcome = RunOutcome(EXIT_PRODUCT_KEY_FAILED, 2);
    (void)RunInstaller(OwnModule());
    EXPECT_EQ(g_record.module_dir, ProgramDirectory());
    EXPECT_EQ(g_record.started_setup_path, row.started);
    EXPECT_EQ(g_record.archive_is_packed, row.packed);
    EXPECT_EQ(g_record.removed_archive, dir + L"SORREL.PACKED.7Z");
    EXPECT_EQ(g_record.removed_setup, row.removed_setup);
    EXPECT_EQ(g_record.removed_work_dir, dir);
    // One record of holds goes from the work directory's creation to the cleanup.
    const size_t stages_given_holds = row.setup_type == L"B7" ? 5 : 4;
    ASSERT_EQ(g_record.holds_seen.size(), stages_given_holds - (row.patch_fails ? 1 : 0));
    for (const void* holds : g_record.holds_seen) EXPECT_EQ(holds, g_record.holds_seen[0]);
    if (row.setup_type == L"B7") {
      EXPECT_EQ(g_record.patch_path, dir + L"SETUP.PATCH");
      EXPECT_EQ(g_record.new_setup_path, dir + L"setup.exe");
    }
  }
}

// A copy of the probe module placed at a path of the given length, loaded as a module so that
// GetModuleFileNameW reports that path.
class PlacedModule {
 public:
  // Parents come first because CopyFileW creates no directories. A failed copy or load just leaves
  // the module null, so callers must check module() before using it.
  explicit PlacedModule(const std::wstring& path) : path_(path) {
    CreateParents();
    if (CopyFileW(BesideProgram(L"driver_probe_module.dll").c_str(), path_.c_str(), FALSE)) {
      module_ = LoadLibraryExW(path_.c_str(), nullptr, 0);
    }
  }
  // The order matters: a loaded image cannot be deleted, and RemoveDirectoryW takes only empty
  // directories, so the module goes first, then the file, then the directories from the deepest
  // up.
  ~PlacedModule() {
    if (module_ != nullptr) FreeLibrary(module_);
    DeleteFileW(path_.c_str());
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) RemoveDirectoryW(it->c_str());
  }
  HMODULE module() const { return module_; }

 private:
  void CreateParents() {
    // The search starts at index 3 to step over "C:\". For C:\a\b\m.dll it makes C:\a, then
    // C:\a\b; for a file directly in the root it finds no backslash and makes nothing.
    for (size_t at = path_.find(L'\\', 3); at != std::wstring::npos;
         at = path_.find(L'\\', at + 1)) {
      const std::wstring dir = path_.substr(0, at);
      // A directory that already exists makes the call fail and is not recorded, so the destructor
      // leaves it in place.
      if (CreateDirectoryW(dir.c_str(), nullptr)) created_.push_back(dir);
    }
  }
  std::wstring path_;
  std::vector<std::wstring> created_;
  HMODULE module_ = nullptr;
};

// A path of exactly `length` units below C:\, with directories of at most 100 units.
std::wstring PathOfLength(size_t length) {
  std::wstring path = L"C:\\driver_probe";
  while (path.size() + 1 + 100 + 1 + 10 < length) path += L"\\" + std::wstring(100, L'd');
  path += L"\\";
  // The file name takes up the remainder. For 259: 15 units grow by two directories of 101 to 217,
  // the backslash makes 218, and 37 letters plus ".dll" reach 259. A length below 20 would wrap
  // the unsigned subtraction.
  path += std::wstring(length - path.size() - 4, L'm') + L".dll";
  return path;
}

TEST(RunInstallerTest, OwnDirectoryComesFromTheModuleFileName) {
  struct ModuleCase {
    const char* name;
    size_t length;
    bool runs;
  };
  const std::vector<ModuleCase> cases = {
      {"259 units are accepted", 259, true},
      {"260 units stop the run", 260, false},
      {"300 units stop the run", 300, false},
  };
  for (const ModuleCase& row : cases) {
    SCOPED_TRACE(row.name);
    const std::wstring path = PathOfLength(row.length);
    ASSERT_EQ(path.size(), row.length);
    // Scoped to one pass of the loop, so each copy is unloaded and its directories removed before
    // the next path is built.
    PlacedModule placed(path);
    // With a null handle GetModuleFileNameW names the running program, so without this stop the
    // row could measure the wrong path.
    ASSERT_NE(placed.module(), nullptr) << GetLastError();
    ResetFakeStages();
    const RunOutcome outcome = RunInstaller(placed.module());
    if (row.runs) {
      EXPECT_EQ(outcome.exit_code, 0u);
      EXPECT_EQ(g_record.module_dir, path.substr(0, path.rfind(L'\\') + 1));
    } else {
      // Stops before the work directory: nothing is created, the settings are released.
      EXPECT_EQ(outcome.exit_code, EXIT_PATH_TOO_LONG);
      // Here a Windows error accompanies EXIT_PATH_TOO_LONG, whereas the new setup path that does
      // not fit reports 0 with the same exit code.
      EXPECT_EQ(outcome.windows_error, static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_EQ(g_record.events,
                (Events{"read_settings", "release_libraries", "release_settings"}));
    }
  }
}

TEST(RunInstallerTest, RootDirectoryIsDriveLetterColonBackslash) {
  PlacedModule placed(L"C:\\driver_probe_root.dll");
  ASSERT_NE(placed.module(), nullptr);
  ResetFakeStages();
  (void)RunInstaller(placed.module());
  // The backslash has to survive the cut: "C:" alone would mean the current directory of that
  // drive, not its root.
  EXPECT_EQ(g_record.module_dir, L"C:\\");
}

}  // namespace
