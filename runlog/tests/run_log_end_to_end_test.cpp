// The run log on whole bootstrappers under Wine: what it says for runs that end in different
// ways, that a run with the log behaves exactly as one without it, that a log that cannot be
// written changes nothing but the log, that twenty runs appending to one log leave whole lines,
// and that a path and a command line beyond ASCII come out as the same text in UTF-8.
//
// The images (built beside this program):
//   e2e_plain_setup_bootstrapper    archive under "B7", setup under "BN": recording_child
//   e2e_gated_setup_bootstrapper    archive and setup under "BN": gated_child
//   patch_packed_bootstrapper       archive under "B7", a patch under "B7", previous version
//                                   "4.1.0"; previous_version_setup plays the installed one
//   runlog_broken_cabinet_bootstrapper  a setup under "BL" that is no cabinet the library reads
//   bootstrapper-bare               no payload at all
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_records.h"
#include "testing/end_to_end.h"
#include "runlog/tests/run_log_support.h"
#include "testing/files.h"
#include "testing/product_key.h"
#include "testing/program_directory.h"
#include "testing/scoped_variable.h"
#include "testing/small_volume.h"
#include "testing/token_elevation.h"
#include "testing/work_dir_name.h"

namespace {

using e2e::Quoted;
using runlog_test::ErrorPart;
using runlog_test::EventsOf;
using runlog_test::LogLine;
using runlog_test::ReadLog;

constexpr wchar_t kLogVariable[] = L"SORREL_BOOTSTRAP_LOG";
constexpr wchar_t kPlainImage[] = L"e2e_plain_setup_bootstrapper";
// The plain image's payload with the file version 7.60.500.4000 in its version block.
constexpr wchar_t kVersionedImage[] = L"runlog_versioned_bootstrapper";
constexpr wchar_t kGatedImage[] = L"e2e_gated_setup_bootstrapper";
constexpr wchar_t kPatchImage[] = L"patch_packed_bootstrapper";
// Patch images with the vendor's own product key, and with a malformed one.
constexpr wchar_t kVendorKeyImage[] = L"patch_vendor_key_bootstrapper";
constexpr wchar_t kMalformedKeyImage[] = L"patch_malformed_key_bootstrapper";
constexpr wchar_t kBrokenCabinetImage[] = L"runlog_broken_cabinet_bootstrapper";
constexpr wchar_t kBareImage[] = L"bootstrapper-bare";
constexpr wchar_t kWorkDirPlaceholder[] = L"TQ_#####.tmp";

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// A program built beside this test.
std::wstring Built(const wchar_t* target) { return BesideProgram(std::wstring(target) + L".exe"); }

// Replaces every work directory name in text that follows folder by the placeholder.
std::wstring WithoutWorkDirNames(std::wstring text, const std::wstring& folder) {
  for (size_t at = text.find(folder); at != std::wstring::npos;
       at = text.find(folder, at + folder.size())) {
    const size_t name_at = at + folder.size();
    if (IsWorkDirectoryName(text.substr(name_at, kWorkDirNameUnits - 1))) {
      text.replace(name_at, kWorkDirNameUnits - 1, kWorkDirPlaceholder);
    }
  }
  return text;
}

// A record as runs from different folders can share it: folder and work directory named alike.
std::wstring WithoutFolder(const std::wstring& record, const std::wstring& folder) {
  std::wstring text = WithoutWorkDirNames(record, folder);
  for (size_t at = text.find(folder); at != std::wstring::npos; at = text.find(folder, at)) {
    text.replace(at, folder.size(), L"<folder>\\");
  }
  return text;
}

// Every file and folder below folder with its size, work directory names made alike.
void ListTree(const std::wstring& folder, const std::wstring& prefix,
              std::vector<std::wstring>& entries) {
  for (const std::wstring& name : ListDirectory(folder)) {
    const std::wstring path = folder + name;
    const std::wstring shown =
        prefix + (IsWorkDirectoryName(name) ? std::wstring(kWorkDirPlaceholder) : name);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entries.push_back(shown + L"\\");
      ListTree(path + L"\\", shown + L"\\", entries);
    } else {
      entries.push_back(shown + L" " + std::to_wstring(data.nFileSizeLow));
    }
  }
}

// What a run did that a log must not change: its exit code, what setup was told, the files.
struct RunTrace {
  DWORD exit_code = 0;
  std::optional<std::wstring> record;
  std::optional<std::wstring> patcher_record;
  std::vector<std::wstring> files;

  bool operator==(const RunTrace&) const = default;
};

void PrintTo(const RunTrace& trace, std::ostream* out) {
  *out << "exit code " << trace.exit_code << ", setup told ";
  ::testing::internal::UniversalPrint(trace.record, out);
  *out << ", previous setup told ";
  ::testing::internal::UniversalPrint(trace.patcher_record, out);
  *out << ", files ";
  ::testing::internal::UniversalPrint(trace.files, out);
}

// Whole runs from fresh folders below root_ (see e2e::EndToEndTest), with the previous
// version's setup installed in root_\"Larkspur 4.1.0"\ for the patching rows.
class RunLogEndToEndTest : public e2e::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    previous_setup_ = root_ + L"Larkspur 4.1.0\\previous setup.exe";
    ASSERT_TRUE(CreateDirectoryW((root_ + L"Larkspur 4.1.0").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(Built(L"previous_version_setup").c_str(), previous_setup_.c_str(), TRUE));
  }

  // Makes folder and copies the image into it as bootstrapper.exe; false (with a failure) when
  // either did not work.
  bool Prepare(const std::wstring& folder, const wchar_t* image) {
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
      ADD_FAILURE() << "folder not made: " << GetLastError();
      return false;
    }
    if (!CopyFileW(Built(image).c_str(), (folder + kBootstrapperFile).c_str(), TRUE)) {
      ADD_FAILURE() << "image not copied: " << GetLastError();
      return false;
    }
    return true;
  }

  // Prepares folder with the image and runs it (see RunPrepared).
  RunTrace RunIn(const std::wstring& folder, const wchar_t* image, const std::wstring& arguments,
                 const std::wstring& log_path, const Environment& environment = {}) {
    if (!Prepare(folder, image)) return RunTrace();
    return RunPrepared(folder, arguments, log_path, environment);
  }

  // Runs folder's bootstrapper.exe with arguments behind its quoted path, from cwd_, with the
  // log variable set to log_path (unset when empty) and the environment given. The trace's files
  // are those left in folder.
  RunTrace RunPrepared(const std::wstring& folder, const std::wstring& arguments,
                       const std::wstring& log_path, const Environment& environment) {
    RunTrace trace;
    const std::wstring bootstrapper = folder + kBootstrapperFile;
    const std::wstring record = records_ + L"record_" + std::to_wstring(runs_) + L".txt";
    const std::wstring patcher_record =
        records_ + L"patcher_record_" + std::to_wstring(runs_++) + L".txt";
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    variables.push_back(std::make_unique<ScopedVariable>(kRecordVariable, record));
    variables.push_back(std::make_unique<ScopedVariable>(kPatcherRecordVariable, patcher_record));
    if (!log_path.empty()) {
      variables.push_back(std::make_unique<ScopedVariable>(kLogVariable, log_path));
    }
    for (const auto& [name, value] : environment) {
      variables.push_back(std::make_unique<ScopedVariable>(name.c_str(), value));
    }
    const e2e::RunResult result =
        e2e::RunAndWait(bootstrapper, Quoted(bootstrapper) + arguments, cwd_, run_elevated_);
    EXPECT_TRUE(result.started) << "CreateProcessW failed with " << result.launch_error;
    trace.exit_code = result.exit_code;
    trace.record = ReadRecord(record);
    if (trace.record) trace.record = WithoutFolder(*trace.record, folder);
    trace.patcher_record = ReadRecord(patcher_record);
    if (trace.patcher_record) trace.patcher_record = WithoutFolder(*trace.patcher_record, folder);
    ListTree(folder, L"", trace.files);
    return trace;
  }

  // Registers the previous version's setup: ours, or one of another version.
  void Register(bool ours) {
    ASSERT_TRUE(DeleteProductKeys());
    const std::wstring path = ours ? previous_setup_ : root_ + L"Larkspur 3.9.0\\setup.exe";
    ASSERT_EQ(SetProductValue(HKEY_CURRENT_USER, KEY_WOW64_32KEY, Quoted(path)), ERROR_SUCCESS);
  }

  void CheckEndings(bool full_volume_rows, const std::wstring& small_volume);

  // A log the run cannot write: where it would go, the folder it must leave empty (if any), and
  // whether the small volume is filled first.
  struct UnwritableLog {
    const char* name;
    std::wstring log_path;
    std::wstring folder_left_empty;
    bool fills_small_volume;
  };
  void CheckUnwritableLogs(const std::vector<UnwritableLog>& rows,
                           const std::wstring& small_volume);

  std::wstring previous_setup_;
  // Runs start with this process's own token instead of the user's unelevated one.
  bool run_elevated_ = false;
};

// Each event must begin with the expected text at the same place.
void ExpectEvents(const std::vector<LogLine>& lines, const std::vector<std::wstring>& expected) {
  for (const LogLine& line : lines) EXPECT_TRUE(line.well_formed) << line.raw;
  const std::vector<std::wstring> events = EventsOf(lines);
  ASSERT_EQ(events.size(), expected.size()) << "events:\n"
                                            << [&] {
                                                 std::string all;
                                                 for (const LogLine& line : lines)
                                                   all += line.raw + "\n";
                                                 return all;
                                               }();
  for (size_t index = 0; index < events.size(); ++index) {
    EXPECT_EQ(events[index].substr(0, expected[index].size()), expected[index])
        << "line " << index << ": " << lines[index].raw;
  }
}

enum class Registered { kNothing, kOurs, kOtherVersion };

// Runs the rows of the endings table that meet a full volume (on small_volume), or the others.
void RunLogEndToEndTest::CheckEndings(bool full_volume_rows, const std::wstring& small_volume) {
  struct Row {
    const char* name;
    const wchar_t* image;
    std::wstring arguments;  // behind the quoted program name
    Environment environment;
    Registered registered = Registered::kNothing;
    bool on_full_volume = false;
    DWORD exit_code = 0;
    std::vector<std::wstring> events;  // each line's beginning; the last one whole
  };
  const std::wstring setup_ran = L"setup command line ";
  const std::wstring removed = L"deletion: ";
  const std::wstring start = L"start ";
  const std::wstring plain_settings =
      L"settings: system level no, cleanup on, previous version none";
  const std::wstring work_dir = L"work directory ";
  const std::wstring patch_settings =
      L"settings: system level no, cleanup on, previous version \"4.1.0\"";
  const std::wstring larkspur = L" from HKEY_CURRENT_USER\\Software\\Larkspur (32-bit view)";
  const std::vector<Row> rows = {
      {.name = "success",
       .image = kPlainImage,
       .arguments = L" --flag",
       .events = {start, plain_settings, work_dir,
                  L"payload archive: type B7, resource SORREL.PACKED.7Z, 70001 bytes, written to ",
                  L"payload setup: type BN, resource SETUP.BIN, ", setup_ran,
                  L"setup started, process id ", L"setup ended, exit code 0", removed, removed,
                  removed, L"end: exit code 0, passed on from setup"}},
      {.name = "setup's own exit code",
       .image = kPlainImage,
       .environment = {{L"FIXTURE_CHILD_EXIT_CODE", L"112"}},
       .exit_code = 112,
       .events = {start, plain_settings, work_dir, L"payload archive: ", L"payload setup: ",
                  setup_ran, L"setup started, process id ", L"setup ended, exit code 112", removed,
                  removed, removed, L"end: exit code 112, passed on from setup"}},
      {.name = "no payload",
       .image = kBareImage,
       .exit_code = 112,
       .events = {start, plain_settings, work_dir, removed,
                  L"end: exit code 112 EXIT_ARCHIVE_FAILED" + ErrorPart(ERROR_FILE_NOT_FOUND)}},
      // An image small enough for the small volume; its archive meets the volume full.
      {.name = "full volume during the archive",
       .image = kBrokenCabinetImage,
       .on_full_volume = true,
       .exit_code = 112,
       // The partial archive is removed at once, then again by the cleanup, then the directory.
       .events = {start, plain_settings, work_dir, removed, removed, removed,
                  L"end: exit code 112 EXIT_ARCHIVE_FAILED" + ErrorPart(ERROR_DISK_FULL)}},
      {.name = "damaged cabinet",
       .image = kBrokenCabinetImage,
       .exit_code = 115,
       .events = {start, plain_settings, work_dir, L"payload archive: ",
                  L"payload setup: type BL, resource SETUP.EX_, ", removed, removed, removed,
                  removed, L"end: exit code 115 EXIT_SETUP_FAILED"}},
      {.name = "previous setup not registered",
       .image = kPatchImage,
       .exit_code = 110,
       .events = {start, patch_settings, work_dir, L"payload archive: ",
                  L"payload setup: type B7, resource SETUP.PATCH-1, ",
                  L"previous setup: UninstallString not read from HKEY_CURRENT_USER\\Software\\"
                  L"Larkspur (32-bit view)" +
                      ErrorPart(ERROR_FILE_NOT_FOUND),
                  removed, removed,
                  L"end: exit code 110 EXIT_PRODUCT_KEY_FAILED" + ErrorPart(ERROR_FILE_NOT_FOUND)}},
      {.name = "previous setup not registered under the vendor's key",
       .image = kVendorKeyImage,
       .exit_code = 110,
       .events = {start, patch_settings, work_dir, L"payload archive: ", L"payload setup: ",
                  L"previous setup: UninstallString not read from HKEY_CURRENT_USER\\Software\\"
                  L"Sorrel Test Vendor\\Gr\u00FCn Product (32-bit view)" +
                      ErrorPart(ERROR_FILE_NOT_FOUND),
                  removed, removed,
                  L"end: exit code 110 EXIT_PRODUCT_KEY_FAILED" + ErrorPart(ERROR_FILE_NOT_FOUND)}},
      {.name = "malformed product key",
       .image = kMalformedKeyImage,
       .exit_code = 110,
       .events = {start, patch_settings, work_dir, L"payload archive: ", L"payload setup: ",
                  L"previous setup: the product key the image carries is not a well-formed key "
                  L"path" +
                      ErrorPart(ERROR_BADKEY),
                  removed, removed,
                  L"end: exit code 110 EXIT_PRODUCT_KEY_FAILED" + ErrorPart(ERROR_BADKEY)}},
      {.name = "own arguments that do not fit",
       .image = kPlainImage,
       .arguments = L" /S" + std::wstring(1998, L'a'),
       .exit_code = 105,
       .events = {start, plain_settings, work_dir, L"payload archive: ", L"payload setup: ",
                  L"own arguments left off: 2001 units do not fit", removed, removed, removed,
                  L"end: exit code 105 EXIT_COMMAND_TOO_LONG"}},
      {.name = "previous setup of another version",
       .image = kPatchImage,
       .registered = Registered::kOtherVersion,
       .exit_code = 111,
       .events = {start, patch_settings, work_dir, L"payload archive: ", L"payload setup: ",
                  L"previous setup: UninstallString " +
                      Quoted(root_ + L"Larkspur 3.9.0\\setup.exe") + larkspur +
                      L" is not for previous version \"4.1.0\"",
                  removed, removed, L"end: exit code 111 EXIT_PREVIOUS_SETUP_MISMATCH"}},
      {.name = "previous setup wrote no new setup",
       .image = kPatchImage,
       .environment = {{L"FIXTURE_PATCHER_SKIP_WRITE", L"1"}},
       .registered = Registered::kOurs,
       .exit_code = 122,
       .events = {start, patch_settings, work_dir, L"payload archive: ", L"payload setup: ",
                  L"previous setup: " + Quoted(previous_setup_) + larkspur,
                  L"previous version's setup command line " + Quoted(previous_setup_),
                  L"previous version's setup started, process id ",
                  // No new setup to hold: nothing is started, and the patch, the archive and
                  // the directory go.
                  L"previous version's setup ended, exit code 0", removed, removed, removed,
                  L"end: exit code 122 EXIT_SETUP_FILE_NOT_FOUND" +
                      ErrorPart(ERROR_FILE_NOT_FOUND)}},
      {.name = "unsupported mode, system level from the switch",
       .image = kPlainImage,
       .arguments = L" --system-level --cleanup",
       .exit_code = 118,
       .events = {start, L"settings: system level yes (switch), cleanup on, previous version none",
                  L"end: exit code 118 EXIT_UNSUPPORTED_MODE"}},
      {.name = "unsupported mode, system level from the environment",
       .image = kPlainImage,
       .arguments = L" --sorrel-frame",
       .environment = {{L"OrreryUpdateIsMachine", L"1"}},
       .exit_code = 118,
       .events = {start,
                  L"settings: system level yes (environment), cleanup on, previous version none",
                  L"end: exit code 118 EXIT_UNSUPPORTED_MODE"}},
  };
  for (size_t index = 0; index < rows.size(); ++index) {
    const Row& row = rows[index];
    if (row.on_full_volume != full_volume_rows) continue;  // the other test's row
    SCOPED_TRACE(row.name);
    if (row.registered == Registered::kNothing) {
      ASSERT_TRUE(DeleteProductKeys());
    } else {
      Register(row.registered == Registered::kOurs);
    }
    const std::wstring log_path = root_ + L"row" + std::to_wstring(index) + L".log";
    // With the log and without, from folders of their own. On the small volume both images go
    // in first and the volume is filled once, so that both runs meet it equally full.
    const std::wstring base = row.on_full_volume ? small_volume : root_;
    const std::wstring folders[2] = {base + L"row" + std::to_wstring(index) + L"_plain\\",
                                     base + L"row" + std::to_wstring(index) + L"_log\\"};
    const std::wstring filler = small_volume + L"filler.bin";
    for (const std::wstring& folder : folders) ASSERT_TRUE(Prepare(folder, row.image));
    if (row.on_full_volume) ASSERT_TRUE(FillVolume(filler));
    RunTrace traces[2];
    for (int with_log = 1; with_log >= 0; --with_log) {
      traces[with_log] =
          RunPrepared(folders[with_log], row.arguments, with_log ? log_path : L"", row.environment);
    }
    if (row.on_full_volume) EXPECT_TRUE(DeleteFileW(filler.c_str()));
    for (const std::wstring& folder : folders) EXPECT_TRUE(RemoveTree(folder));
    EXPECT_EQ(traces[1].exit_code, row.exit_code);
    EXPECT_EQ(traces[1], traces[0]) << "the log changed the run";
    ExpectEvents(ReadLog(log_path), row.events);
    const std::vector<std::wstring> events = EventsOf(ReadLog(log_path));
    if (!events.empty()) EXPECT_EQ(events.back(), row.events.back());
  }
}

TEST_F(RunLogEndToEndTest, LinesSayHowEachRunEndedAndTheRunIsTheSameWithoutThem) {
  CheckEndings(false, L"");
}

TEST_F(RunLogEndToEndTest, LinesSayHowARunOnAFullVolumeEndedAndTheRunIsTheSameWithoutThem) {
  const std::wstring small_volume = SmallVolumeRoot();
  if (small_volume.empty()) GTEST_SKIP() << NoSmallVolumeReason();
  CheckEndings(true, small_volume);
}

// Runs the plain image with each row's log and once without a log: every run is the same.
void RunLogEndToEndTest::CheckUnwritableLogs(const std::vector<UnwritableLog>& rows,
                                             const std::wstring& small_volume) {
  const RunTrace without_log = RunIn(root_ + L"plain\\", kPlainImage, L" --x", L"");
  EXPECT_EQ(without_log.exit_code, 0u);
  for (size_t index = 0; index < rows.size(); ++index) {
    const UnwritableLog& row = rows[index];
    SCOPED_TRACE(row.name);
    const bool full_volume = row.fills_small_volume;
    if (full_volume) ASSERT_TRUE(FillVolume(small_volume + L"filler.bin"));
    const std::wstring folder = root_ + L"row" + std::to_wstring(index) + L"\\";
    const RunTrace with_log = RunIn(folder, kPlainImage, L" --x", row.log_path);
    EXPECT_TRUE(RemoveTree(folder));
    EXPECT_EQ(with_log, without_log);
    if (!row.folder_left_empty.empty()) {
      EXPECT_EQ(ListDirectory(row.folder_left_empty), std::vector<std::wstring>{});
    }
    if (full_volume) {
      // Whatever went in before the volume was full is whole lines.
      for (const LogLine& line : ReadLog(row.log_path)) EXPECT_TRUE(line.well_formed) << line.raw;
      EXPECT_TRUE(DeleteFileW((small_volume + L"filler.bin").c_str()));
      DeleteFileW(row.log_path.c_str());
      EXPECT_EQ(ListDirectory(small_volume), std::vector<std::wstring>{});
    }
  }
}

TEST_F(RunLogEndToEndTest, LogThatCannotBeWrittenChangesNothingButTheLog) {
  // A folder deep enough for a log path of 270 units; Wine creates such paths where Windows
  // needs the "\\?\" form, and the log refuses any path of 260 units or more before trying.
  std::wstring deep = root_ + L"deep\\";
  ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  while (deep.size() < 250) {
    deep += std::wstring(std::min<size_t>(100, 250 - deep.size()), L'd') + L"\\";
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << GetLastError();
  }
  const std::wstring too_long = deep + std::wstring(270 - deep.size() - 4, L'l') + L".log";
  ASSERT_TRUE(CreateDirectoryW((root_ + L"a directory").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root_ + L"TQ_0A1B2.tmp").c_str(), nullptr));
  CheckUnwritableLogs(
      {
          {"missing folder", root_ + L"missing\\run.log", L"", false},
          {"a directory", root_ + L"a directory", root_ + L"a directory\\", false},
          {"too long", too_long, deep, false},
          {"inside a folder named like a work directory", root_ + L"TQ_0A1B2.tmp\\run.log",
           root_ + L"TQ_0A1B2.tmp\\", false},
      },
      L"");
  EXPECT_TRUE(RemoveTree(root_ + L"deep\\"));
}

TEST_F(RunLogEndToEndTest, LogOnAFullVolumeChangesNothingButTheLog) {
  const std::wstring small_volume = SmallVolumeRoot();
  if (small_volume.empty()) GTEST_SKIP() << NoSmallVolumeReason();
  CheckUnwritableLogs({{"full volume", small_volume + L"run.log", L"", true}}, small_volume);
}

// A run elevated through UAC has the environment of the user's unelevated session: it writes no
// log wherever the variable points, and it never starts a previous setup that HKEY_CURRENT_USER
// names (110). The same runs unelevated log and patch. Wine starts every process with the full
// token of a split user, so there this process's own token is such a run's.
TEST_F(RunLogEndToEndTest, AnElevatedRunWritesNoLogAndStartsNoPerUserSetup) {
  if (token_elevation::OwnType() != TokenElevationTypeFull) {
    GTEST_SKIP() << "needs a test run elevated through UAC: on Windows, run the suite from an "
                    "elevated prompt (Wine's processes always are)";
  }
  Register(true);
  struct Row {
    const char* name;
    const wchar_t* image;
    bool elevated;
    DWORD exit_code;
    bool patched;  // the previous version's setup ran
  };
  const Row rows[] = {
      {"plain, elevated", kPlainImage, true, 0, false},
      {"plain, unelevated", kPlainImage, false, 0, false},
      {"patch found per user, elevated", kPatchImage, true, 110, false},
      {"patch found per user, unelevated", kPatchImage, false, 0, true},
  };
  for (size_t index = 0; index < sizeof(rows) / sizeof(rows[0]); ++index) {
    const Row& row = rows[index];
    SCOPED_TRACE(row.name);
    const std::wstring log = root_ + L"elevation" + std::to_wstring(index) + L".log";
    run_elevated_ = row.elevated;
    const RunTrace trace =
        RunIn(root_ + L"elevation" + std::to_wstring(index) + L"\\", row.image, L"", log);
    run_elevated_ = false;
    EXPECT_EQ(trace.exit_code, row.exit_code);
    EXPECT_EQ(trace.patcher_record.has_value(), row.patched);
    EXPECT_EQ(PathExists(log), !row.elevated);
    if (!row.elevated) EXPECT_TRUE(DeleteFileW(log.c_str()));
  }
}

// Twenty copies of the gated bootstrapper append to one log at once: their setups hold at a gate
// until all twenty are running, so the runs overlap from start to end.
TEST_F(RunLogEndToEndTest, TwentyRunsAppendingToOneLogLeaveWholeLinesAndCompleteRuns) {
  constexpr size_t kCopies = 20;
  Install(kGatedImage);
  const std::wstring log_path = root_ + L"shared.log";
  ScopedVariable log_variable(kLogVariable, log_path);
  e2e::GatedCopies copies;
  ASSERT_TRUE(copies.IsReady()) << GetLastError();
  for (size_t copy = 0; copy < kCopies; ++copy) {
    ASSERT_TRUE(copies.Add(bootstrapper_, L" --copy=" + std::to_wstring(copy), cwd_));
  }
  EXPECT_EQ(copies.ResumeAndWaitForSetups(), kCopies);
  copies.OpenTheGateAndWait();
  std::map<DWORD, std::vector<LogLine>> lines_by_process;
  for (size_t copy = 0; copy < kCopies; ++copy) {
    EXPECT_EQ(copies.ExitCode(copy), 0u) << "copy " << copy;
    lines_by_process[copies[copy].dwProcessId];
  }

  const std::vector<LogLine> lines = ReadLog(log_path);
  for (const LogLine& line : lines) {
    ASSERT_TRUE(line.well_formed) << line.raw;
    ASSERT_EQ(lines_by_process.count(line.process_id), 1u) << line.raw;
    lines_by_process[line.process_id].push_back(line);
  }
  ASSERT_EQ(lines_by_process.size(), kCopies);
  for (const auto& [process_id, own_lines] : lines_by_process) {
    SCOPED_TRACE("process " + std::to_string(process_id));
    ExpectEvents(own_lines, {L"start ", L"settings: ", L"work directory ", L"payload archive: ",
                             L"payload setup: ", L"setup command line ", L"setup started, ",
                             L"setup ended, exit code 0", L"deletion: ", L"deletion: ",
                             L"deletion: ", L"end: exit code 0, passed on from setup"});
  }
  EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
}

// The start line's version is read from the image's own version block: a vendor's, packed
// with its own file version, shows that one, the bootstrapper's own its project version.
TEST_F(RunLogEndToEndTest, StartLineGivesTheFileVersionOfTheImagesVersionBlock) {
  struct Row {
    const char* name;
    const wchar_t* image;
    const wchar_t* file_version;
  };
  const Row rows[] = {
      {"the bootstrapper's own version block", kPlainImage, L"" RUNLOG_TEST_VERSION},
      {"a vendor's version block", kVersionedImage, L"7.60.500.4000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring folder = root_ + row.image + L"\\";
    const std::wstring log_path = root_ + row.image + L".log";
    const RunTrace trace = RunIn(folder, row.image, L" --x", log_path);
    EXPECT_EQ(trace.exit_code, 0u);
    const std::vector<std::wstring> events = EventsOf(ReadLog(log_path));
    ASSERT_FALSE(events.empty());
    const std::wstring bootstrapper = folder + kBootstrapperFile;
    EXPECT_EQ(events[0], L"start " + bootstrapper + L", file version " + row.file_version +
                             L", command line " + Quoted(bootstrapper) + L" --x");
    EXPECT_TRUE(RemoveTree(folder));
  }
}

TEST_F(RunLogEndToEndTest, PathAndCommandLineBeyondAsciiComeOutAsTheSameText) {
  const std::wstring folder = root_ + L"Gr\u00FC\u00DFe \u6C34 \U0001F33F\\";
  const std::wstring arguments = L" --name=Gr\u00F6\u00DFe \u6C34 \U0001F33F \"two words\"";
  const std::wstring log_path = root_ + L"\u65E5\u8A8C.log";
  const RunTrace trace = RunIn(folder, kPlainImage, arguments, log_path);
  EXPECT_EQ(trace.exit_code, 0u);
  const std::wstring bootstrapper = folder + kBootstrapperFile;
  const std::vector<std::wstring> events = EventsOf(ReadLog(log_path));
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events[0], L"start " + bootstrapper +
                           L", file version " RUNLOG_TEST_VERSION L", command line " +
                           Quoted(bootstrapper) + arguments);
  EXPECT_EQ(WithoutWorkDirNames(events[2], folder),
            L"work directory " + folder + kWorkDirPlaceholder + L"\\, volume keeps ACLs: yes");
  EXPECT_EQ(events[5].substr(0, 19), L"setup command line ");
  EXPECT_EQ(WithoutWorkDirNames(events[5].substr(19), folder),
            e2e::SetupCommandLine(folder + kWorkDirPlaceholder + L"\\", L"install-archive",
                                  L"SORREL.PACKED.7Z", nullptr, arguments));
  EXPECT_TRUE(RemoveTree(folder));
}

}  // namespace
