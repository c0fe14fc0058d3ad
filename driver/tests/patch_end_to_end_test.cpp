// End-to-end tests of the setup patching path: whole bootstrappers whose setup is a "B7" patch,
// copied into a fresh folder and started under Wine, with the previous version's setup
// registered as "UninstallString" under Software\Larkspur (32-bit view) in the test prefix. They
// show both children's command lines, whose exit code ends the run, and what each way of ending
// leaves on disk: the patch, the new setup, the archive and the work directory. One more test
// runs a bootstrapper from a folder too deep for its work directory.
//
// The images (built beside this program), all with previous version "4.1.0":
//   patch_packed_bootstrapper        archive "SORREL.PACKED.7Z" under "B7", patch "Setup.Patch-1"
//                                    (stored SETUP.PATCH-1) under "B7"
//   patch_uncompressed_bootstrapper  archive "SORREL.DATA-1" under "BL", patch "SETUP.EX_"
//                                    under "B7"
//   patch_short_names_bootstrapper   archive "SORREL.A" under "B7", patch "SETUP.P" under "B7"
// The patch is "SORRELPATCH1" followed by recording_child's bytes; the previous version's
// setup, previous_version_setup, writes those bytes to the --new-setup-exe path, so the new
// setup records its command line like the setup of the other end-to-end tests. The test off the
// patching path uses e2e_plain_setup_bootstrapper of those tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/run_outcome.h"
#include "testing/end_to_end.h"
#include "testing/files.h"
#include "testing/platform.h"
#include "testing/product_key.h"
#include "testing/program_directory.h"
#include "testing/scoped_variable.h"
#include "testing/work_dir_name.h"

namespace {

using e2e::Quoted;
using e2e::SetupCommandLine;
using e2e::Sorted;

constexpr wchar_t kPreviousVersion[] = L"4.1.0";
constexpr wchar_t kPreviousSetupFolder[] = L"Larkspur 4.1.0\\";
constexpr wchar_t kPreviousSetupFile[] = L"previous setup.exe";
constexpr wchar_t kPatchFile[] = L"patch_end_to_end_setup.patch";
constexpr wchar_t kNewSetupFile[] = L"setup.exe";
constexpr wchar_t kMachineVariable[] = L"OrreryUpdateIsMachine";

// A short file name, so that the bootstrapper's own path stays within 259 units in deep folders.
constexpr wchar_t kShortBootstrapperFile[] = L"b.exe";

struct Image {
  const wchar_t* target;
  const wchar_t* archive_name;
  const wchar_t* archive_switch;
  const wchar_t* patch_name;
};
constexpr Image kPackedImage = {L"patch_packed_bootstrapper", L"SORREL.PACKED.7Z",
                                L"install-archive", L"SETUP.PATCH-1"};
constexpr Image kUncompressedImage = {L"patch_uncompressed_bootstrapper", L"SORREL.DATA-1",
                                      L"uncompressed-archive", L"SETUP.EX_"};
constexpr Image kShortNamesImage = {L"patch_short_names_bootstrapper", L"SORREL.A",
                                    L"install-archive", L"SETUP.P"};
// The vendor's own product key (kVendorProductKey), and one that is malformed.
constexpr Image kVendorKeyImage = {L"patch_vendor_key_bootstrapper", L"SORREL.PACKED.7Z",
                                   L"install-archive", L"SETUP.EX_"};
constexpr Image kMalformedKeyImage = {L"patch_malformed_key_bootstrapper", L"SORREL.PACKED.7Z",
                                      L"install-archive", L"SETUP.PATCH"};
// The other end-to-end tests' image with a plain setup, for the one test off the patching path.
constexpr Image kPlainImage = {L"e2e_plain_setup_bootstrapper", L"SORREL.PACKED.7Z",
                               L"install-archive", nullptr};

// How a run asks for the per-machine hive, if it does.
enum class Hive { kUser, kMachineBySwitch, kMachineByVariable };

HKEY RootOf(Hive hive) { return hive == Hive::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
HKEY OtherRootOf(Hive hive) { return hive == Hive::kUser ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The previous version's setup's command line as the bootstrapper builds it.
std::wstring PatcherCommandLine(const std::wstring& previous_setup, const std::wstring& work_dir,
                                const wchar_t* patch_name, const std::wstring& own_arguments) {
  return Quoted(previous_setup) + L" --update-setup-exe=" + Quoted(work_dir + patch_name) +
         L" --new-setup-exe=" + Quoted(work_dir + kNewSetupFile) + own_arguments;
}

// Creates the folders below parent that make a folder path of exactly total_units units with
// its trailing backslash, and gives that path. The "\\?\" form lets CreateDirectoryW go past
// its 248-unit limit on Windows; Wine has no such limit.
std::wstring MakeDeepFolder(const std::wstring& parent, size_t total_units) {
  constexpr size_t kLongestComponent = 100;
  std::wstring path = parent;
  while (path.size() < total_units) {
    size_t component = std::min(total_units - path.size() - 1, kLongestComponent);
    // Never leave a remainder too short for a name and its backslash.
    if (total_units - path.size() - (component + 1) == 1) --component;
    path += std::wstring(component, L'd') + L"\\";
    if (!CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr)) return std::wstring();
  }
  return path;
}

// Patching runs from a fresh folder (see EndToEndTest), with the previous version's setup
// installed in root_\"Larkspur 4.1.0"\, a folder whose name holds the previous version.
class PatchEndToEndTest : public e2e::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    previous_folder_ = root_ + kPreviousSetupFolder;
    previous_setup_ = previous_folder_ + kPreviousSetupFile;
    ASSERT_TRUE(CreateDirectoryW(previous_folder_.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CopyFileW(BesideProgram(L"previous_version_setup.exe").c_str(),
                          previous_setup_.c_str(), TRUE))
        << GetLastError();
  }

  // Copies the image to bootstrapper_, replacing the one a row before installed.
  void InstallImage(const Image& image) {
    DeleteFileW(bootstrapper_.c_str());
    Install(image.target);
  }

  // Writes "UninstallString" under the product key of root in the 32-bit view.
  static void Register(HKEY root, const std::wstring& value) {
    ASSERT_EQ(SetProductValue(root, KEY_WOW64_32KEY, value), ERROR_SUCCESS);
  }

  // Registers the previous setup in the hive a run reads, and a setup of another version in the
  // other hive, so a run that reads the wrong hive ends with 111.
  void RegisterForHive(Hive hive, const std::wstring& value) {
    ASSERT_TRUE(DeleteProductKeys());
    Register(RootOf(hive), value);
    Register(OtherRootOf(hive), Quoted(root_ + L"Larkspur 3.9.0\\setup.exe"));
  }

  // Copies the image as kShortBootstrapperFile into a new folder of exactly folder_units units
  // (with its backslash) below root_, and makes it bootstrapper_. Gives the folder, or nothing
  // when it could not be made.
  //
  // The tests that run from deep folders want work directories of 250, 251 and 259 units, past
  // the 248 units (with the terminating zero) at which CreateDirectoryW stops in a process
  // without long-path awareness; the bootstrapper creates them through their NT names, which
  // have no such limit.
  std::wstring InstallDeep(const Image& image, size_t folder_units) {
    const std::wstring parent = root_ + L"deep" + std::to_wstring(folder_units) + L"\\";
    if (!CreateDirectoryW(parent.c_str(), nullptr)) return std::wstring();
    const std::wstring folder = MakeDeepFolder(parent, folder_units);
    if (folder.size() != folder_units) return std::wstring();
    bootstrapper_ = folder + kShortBootstrapperFile;
    InstallImage(image);
    return folder;
  }

  // Compares the previous version's setup's record with the command line the bootstrapper
  // builds for image, and gives the work directory in folder that the record names: empty, with
  // a failure, when there is no record or it names none.
  std::wstring CheckPatcherRecord(const Outcome& outcome, const Image& image,
                                  const std::wstring& own_arguments,
                                  const std::wstring& folder) const {
    if (!outcome.patcher_record) {
      ADD_FAILURE() << "the previous setup did not run";
      return std::wstring();
    }
    const std::wstring& record = *outcome.patcher_record;
    const std::wstring head = Quoted(previous_setup_) + L" --update-setup-exe=";
    std::wstring work_dir;
    if (record.compare(0, head.size(), head) == 0) {
      work_dir = WorkDirectoryOf(record.substr(head.size()), folder);
    }
    if (work_dir.empty()) {
      ADD_FAILURE() << "no work directory in the previous setup's record";
      return std::wstring();
    }
    // The registered path comes without its quotes, and no archive or previous-version switch.
    EXPECT_EQ(record,
              PatcherCommandLine(previous_setup_, work_dir, image.patch_name, own_arguments));
    return work_dir;
  }

  // The work directories left in folder.
  static std::vector<std::wstring> WorkDirectoriesIn(const std::wstring& folder) {
    std::vector<std::wstring> work_dirs;
    for (const std::wstring& name : ListDirectory(folder)) {
      if (IsWorkDirectoryName(name)) work_dirs.push_back(folder + name + L"\\");
    }
    return work_dirs;
  }

  std::wstring previous_folder_;
  std::wstring previous_setup_;
};

TEST_F(PatchEndToEndTest, NewSetupIsBuiltByThePreviousSetupAndRun) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  struct Row {
    const char* name;
    const Image& image;
    Hive hive;
    bool quoted_value;
    std::wstring own_arguments;
    const wchar_t* setup_exit_code;  // for the new setup; nullptr: 0
    DWORD expected_exit_code;
  };
  const Row rows[] = {
      {"per user, packed archive, quoted value", kPackedImage, Hive::kUser, true,
       L" --flag \"two words\"", nullptr, 0},
      {"per user, uncompressed archive, unquoted value with spaces", kUncompressedImage,
       Hive::kUser, false, L"", nullptr, 0},
      {"per machine by the switch, passed on to both", kPackedImage, Hive::kMachineBySwitch, false,
       L" --System-Level  plain", nullptr, 0},
      {"per machine by the environment variable", kUncompressedImage, Hive::kMachineByVariable,
       true, L" --x=1", nullptr, 0},
      {"the new setup's exit code passes through", kPackedImage, Hive::kUser, true, L"", L"112",
       112},
      {"the new setup's exit code passes through whole", kUncompressedImage, Hive::kUser, false,
       L"", L"0xFEDCBA98", 0xFEDCBA98},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InstallImage(row.image);
    RegisterForHive(row.hive, row.quoted_value ? Quoted(previous_setup_) : previous_setup_);
    std::optional<ScopedVariable> machine_variable;
    if (row.hive == Hive::kMachineByVariable) machine_variable.emplace(kMachineVariable, L"1");
    std::optional<ScopedVariable> exit_code_variable;
    if (row.setup_exit_code != nullptr) {
      exit_code_variable.emplace(L"FIXTURE_CHILD_EXIT_CODE", row.setup_exit_code);
    }

    const Outcome outcome = Run(Quoted(bootstrapper_) + row.own_arguments);
    EXPECT_EQ(outcome.exit_code, row.expected_exit_code);
    const std::wstring work_dir = CheckPatcherRecord(outcome, row.image, row.own_arguments, run_);
    ASSERT_FALSE(work_dir.empty());
    ASSERT_TRUE(outcome.record.has_value()) << "the new setup did not run";
    EXPECT_EQ(*outcome.record,
              SetupCommandLine(work_dir, row.image.archive_switch, row.image.archive_name,
                               kPreviousVersion, row.own_arguments));
    // Patch, new setup, archive and work directory are gone.
    EXPECT_FALSE(PathExists(work_dir));
    EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
    EXPECT_EQ(ListDirectory(cwd_), std::vector<std::wstring>());
    EXPECT_EQ(ListDirectory(previous_folder_), std::vector<std::wstring>{kPreviousSetupFile});
  }
}

// The step does not look for the new setup: starting it fails as for any missing setup.
TEST_F(PatchEndToEndTest, PreviousSetupEndingWithZeroWithoutWritingGives122) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  InstallImage(kPackedImage);
  RegisterForHive(Hive::kUser, previous_setup_);
  ScopedVariable skip_write(L"FIXTURE_PATCHER_SKIP_WRITE", L"1");
  const Outcome outcome = Run(Quoted(bootstrapper_));
  EXPECT_EQ(outcome.exit_code, 122u);
  const std::wstring work_dir = CheckPatcherRecord(outcome, kPackedImage, L"", run_);
  ASSERT_FALSE(work_dir.empty());
  EXPECT_FALSE(outcome.record.has_value()) << "a setup ran";
  EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
}

// A non-zero exit code of the previous setup ends the run with that code; setup is not started,
// the patch and the archive are deleted. A new setup that it wrote anyway is not known to the
// cleanup: it stays, and so does the work directory (after the cleanup's retries, about 10 s).
TEST_F(PatchEndToEndTest, PreviousSetupsNonZeroExitCodeEndsTheRun) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  const std::optional<std::string> new_setup = ReadWholeFile(BesideProgram(L"recording_child.exe"));
  ASSERT_TRUE(new_setup.has_value());
  struct Row {
    const char* name;
    const wchar_t* exit_code;
    bool writes_new_setup;
    DWORD expected_exit_code;
  };
  const Row rows[] = {
      {"3, nothing written", L"3", false, 3},
      {"all 32 bits, the new setup written", L"0x80070005", true, 0x80070005},
  };
  InstallImage(kUncompressedImage);
  RegisterForHive(Hive::kUser, Quoted(previous_setup_));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedVariable exit_code(L"FIXTURE_PATCHER_EXIT_CODE", row.exit_code);
    std::optional<ScopedVariable> skip_write;
    if (!row.writes_new_setup) skip_write.emplace(L"FIXTURE_PATCHER_SKIP_WRITE", L"1");
    const Outcome outcome = Run(Quoted(bootstrapper_) + L" --a");
    EXPECT_EQ(outcome.exit_code, row.expected_exit_code);
    const std::wstring work_dir = CheckPatcherRecord(outcome, kUncompressedImage, L" --a", run_);
    ASSERT_FALSE(work_dir.empty());
    EXPECT_FALSE(outcome.record.has_value()) << "a setup ran";
    if (!row.writes_new_setup) {
      EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
      continue;
    }
    const std::wstring work_dir_name = work_dir.substr(run_.size(), kWorkDirNameUnits - 1);
    EXPECT_EQ(ListDirectory(run_), Sorted({kBootstrapperFile, work_dir_name}));
    EXPECT_EQ(ListDirectory(work_dir), std::vector<std::wstring>{kNewSetupFile});
    EXPECT_EQ(ReadWholeFile(work_dir + kNewSetupFile), new_setup);
    EXPECT_TRUE(RemoveTree(work_dir));
  }
}

// A registered previous setup that cannot be started: the patch is deleted all the same, the
// cleanup deletes the archive and then the empty work directory.
TEST_F(PatchEndToEndTest, RegisteredSetupThatCannotBeStartedEndsTheRun) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  const std::wstring not_a_program = previous_folder_ + L"not a program.exe";
  ASSERT_TRUE(WriteWholeFile(not_a_program, "no executable image"));
  struct Row {
    const char* name;
    std::wstring registered;
    DWORD expected_exit_code;
  };
  const Row rows[] = {
      {"file missing", previous_folder_ + L"missing.exe", 119},
      {"directory missing", root_ + L"Larkspur 4.1.0 removed\\setup.exe", 120},
      // Any other error of CreateProcessW; here ERROR_BAD_EXE_FORMAT.
      {"not a program", not_a_program, 121},
  };
  InstallImage(kPackedImage);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RegisterForHive(Hive::kUser, Quoted(row.registered));
    const Outcome outcome = Run(Quoted(bootstrapper_));
    EXPECT_EQ(outcome.exit_code, row.expected_exit_code);
    EXPECT_FALSE(outcome.patcher_record.has_value()) << "the previous setup ran";
    EXPECT_FALSE(outcome.record.has_value()) << "a setup ran";
    EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
  }
}

// When the lookup fails, or the own arguments do not fit behind the previous setup's switches,
// nothing is started and the patch stays: the cleanup deletes the archive, and the work
// directory, still holding the patch, stays after the cleanup's retries (about 10 s a row).
TEST_F(PatchEndToEndTest, NothingStartedLeavesThePatchInTheWorkDirectory) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  const std::optional<std::string> patch = ReadWholeFile(BesideProgram(kPatchFile));
  ASSERT_TRUE(patch.has_value());
  struct Row {
    const char* name;
    HKEY root;  // where "UninstallString" is written; nullptr: nowhere
    std::wstring registered;
    std::wstring own_arguments;
    DWORD expected_exit_code;
  };
  const Row rows[] = {
      {"registered setup of another version", HKEY_CURRENT_USER,
       Quoted(root_ + L"Larkspur 4.0.9\\" + kPreviousSetupFile), L"", 111},
      {"no product key", nullptr, L"", L"", 110},
      {"per machine, registered per user only", HKEY_CURRENT_USER, previous_setup_,
       L" --system-level", 110},
      {"own arguments that do not fit", HKEY_CURRENT_USER, previous_setup_,
       L" /S " + std::wstring(1040, L'a'), 105},
  };
  InstallImage(kShortNamesImage);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(DeleteProductKeys());
    if (row.root != nullptr) Register(row.root, row.registered);
    const Outcome outcome = Run(Quoted(bootstrapper_) + row.own_arguments);
    EXPECT_EQ(outcome.exit_code, row.expected_exit_code);
    EXPECT_FALSE(outcome.patcher_record.has_value()) << "the previous setup ran";
    EXPECT_FALSE(outcome.record.has_value()) << "a setup ran";
    const std::vector<std::wstring> work_dirs = WorkDirectoriesIn(run_);
    ASSERT_EQ(work_dirs.size(), 1u);
    const std::wstring work_dir_name = work_dirs[0].substr(run_.size(), kWorkDirNameUnits - 1);
    EXPECT_EQ(ListDirectory(run_), Sorted({kBootstrapperFile, work_dir_name}));
    EXPECT_EQ(ListDirectory(work_dirs[0]), std::vector<std::wstring>{kShortNamesImage.patch_name});
    EXPECT_EQ(ReadWholeFile(work_dirs[0] + kShortNamesImage.patch_name), patch);
    EXPECT_TRUE(RemoveTree(work_dirs[0]));
  }
}

// An image packed with the vendor's own product key finds the previous setup there, in the hive
// the run chooses, and never under "Software\Larkspur"; a malformed key makes the run end with
// 110 before anything is started, wherever the previous setup is registered.
TEST_F(PatchEndToEndTest, VendorProductKeyIsWhereThePreviousSetupIsFound) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  struct Row {
    const char* name;
    const Image& image;
    Hive hive;
    const wchar_t* registered_under;  // the key that holds the previous setup in the run's hive
    DWORD expected_exit_code;
  };
  const Row rows[] = {
      {"vendor key, per user", kVendorKeyImage, Hive::kUser, kVendorProductKey, 0},
      {"vendor key, per machine", kVendorKeyImage, Hive::kMachineBySwitch, kVendorProductKey, 0},
      {"vendor key, registered under the default key only", kVendorKeyImage, Hive::kUser,
       kProductKey, 110},
      {"malformed key", kMalformedKeyImage, Hive::kUser, kVendorProductKey, 110},
      {"malformed key, the default key registered", kMalformedKeyImage, Hive::kUser, kProductKey,
       110},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InstallImage(row.image);
    ASSERT_TRUE(DeleteProductKeys());
    ASSERT_EQ(SetProductValue(RootOf(row.hive), KEY_WOW64_32KEY, Quoted(previous_setup_), REG_SZ,
                              L"UninstallString", row.registered_under),
              ERROR_SUCCESS);
    const std::wstring own_arguments = row.hive == Hive::kUser ? L"" : L" --system-level";
    const Outcome outcome = Run(Quoted(bootstrapper_) + own_arguments);
    EXPECT_EQ(outcome.exit_code, row.expected_exit_code);
    if (row.expected_exit_code == 0) {
      const std::wstring work_dir = CheckPatcherRecord(outcome, row.image, own_arguments, run_);
      ASSERT_FALSE(work_dir.empty());
      ASSERT_TRUE(outcome.record.has_value()) << "the new setup did not run";
      EXPECT_EQ(*outcome.record,
                SetupCommandLine(work_dir, row.image.archive_switch, row.image.archive_name,
                                 kPreviousVersion, own_arguments));
      EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
      continue;
    }
    EXPECT_FALSE(outcome.patcher_record.has_value()) << "the previous setup ran";
    EXPECT_FALSE(outcome.record.has_value()) << "a setup ran";
    // As after any failed lookup, the patch stays in the work directory.
    const std::vector<std::wstring> work_dirs = WorkDirectoriesIn(run_);
    ASSERT_EQ(work_dirs.size(), 1u);
    EXPECT_EQ(ListDirectory(work_dirs[0]), std::vector<std::wstring>{row.image.patch_name});
    EXPECT_TRUE(RemoveTree(work_dirs[0]));
  }
}

// The short-named image in a folder where the archive (8 units) and the patch (7 units) fit
// behind the work directory but "setup.exe" (9 units) may not. When it does not fit the run ends
// with 108 before the previous setup is looked up, and without the cleanup: archive, patch and
// work directory stay. One unit less and the whole run goes through.
TEST_F(PatchEndToEndTest, NewSetupPathThatDoesNotFitEndsTheRunWithoutCleanup) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  const std::optional<std::string> archive = ReadWholeFile(BesideProgram(L"end_to_end_archive.7z"));
  const std::optional<std::string> patch = ReadWholeFile(BesideProgram(kPatchFile));
  ASSERT_TRUE(archive.has_value());
  ASSERT_TRUE(patch.has_value());
  RegisterForHive(Hive::kUser, previous_setup_);
  struct Row {
    const char* name;
    size_t folder_units;  // the bootstrapper's folder with its backslash
    DWORD expected_exit_code;
  };
  // The work directory takes the folder's units and 13 more; "setup.exe" behind it must stay
  // within 259 units.
  const Row rows[] = {
      {"setup.exe just fits", 259 - 9 - kWorkDirNameUnits, 0},
      {"setup.exe one unit too long", 260 - 9 - kWorkDirNameUnits, 108},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring folder = InstallDeep(kShortNamesImage, row.folder_units);
    ASSERT_FALSE(folder.empty());
    const Outcome outcome = Run(Quoted(bootstrapper_));
    EXPECT_EQ(outcome.exit_code, row.expected_exit_code);
    if (row.expected_exit_code == 0) {
      const std::wstring work_dir = CheckPatcherRecord(outcome, kShortNamesImage, L"", folder);
      ASSERT_FALSE(work_dir.empty());
      EXPECT_EQ(work_dir.size() + 9, 259u);
      ASSERT_TRUE(outcome.record.has_value()) << "the new setup did not run";
      EXPECT_EQ(*outcome.record,
                SetupCommandLine(work_dir, kShortNamesImage.archive_switch,
                                 kShortNamesImage.archive_name, kPreviousVersion, L""));
      EXPECT_EQ(ListDirectory(folder), std::vector<std::wstring>{kShortBootstrapperFile});
      continue;
    }
    EXPECT_FALSE(outcome.patcher_record.has_value()) << "the previous setup ran";
    EXPECT_FALSE(outcome.record.has_value()) << "a setup ran";
    const std::vector<std::wstring> work_dirs = WorkDirectoriesIn(folder);
    ASSERT_EQ(work_dirs.size(), 1u);
    EXPECT_EQ(work_dirs[0].size() + 9, 260u);
    EXPECT_EQ(ListDirectory(work_dirs[0]),
              Sorted({kShortNamesImage.archive_name, kShortNamesImage.patch_name}));
    EXPECT_EQ(ReadWholeFile(work_dirs[0] + kShortNamesImage.archive_name), archive);
    EXPECT_EQ(ReadWholeFile(work_dirs[0] + kShortNamesImage.patch_name), patch);
  }
}

// Not the patching path: a bootstrapper whose own folder is longer than 246 units has no room
// for "TQ_XXXXX.tmp\" within 259 units, and ends with 108 before it creates anything. Its own
// path (at most 252 units) is short enough to be read whole. The cleanup is switched off, so a
// work directory that was made would stay: at 246 units one is made, and the run ends with 108
// only later, when the archive's path does not fit behind it.
TEST_F(PatchEndToEndTest, OwnFolderTooDeepForTheWorkDirectoryGives108AndCreatesNothing) {
  ASSERT_EQ(
      SetProductValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"0", REG_SZ, L"SorrelInstallerCleanup"),
      ERROR_SUCCESS);
  struct Row {
    const char* name;
    size_t folder_units;  // the bootstrapper's folder with its backslash
    bool work_dir_made;
  };
  const Row rows[] = {
      {"the work directory just fits", 259 - kWorkDirNameUnits, true},
      {"the work directory one unit too long", 260 - kWorkDirNameUnits, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring folder = InstallDeep(kPlainImage, row.folder_units);
    ASSERT_FALSE(folder.empty());
    ASSERT_LE(bootstrapper_.size(), 259u);
    const Outcome outcome = Run(Quoted(bootstrapper_) + L" --x");
    EXPECT_EQ(outcome.exit_code, 108u);
    EXPECT_FALSE(outcome.record.has_value()) << "a setup ran";
    EXPECT_EQ(ListDirectory(cwd_), std::vector<std::wstring>());
    if (!row.work_dir_made) {
      EXPECT_EQ(ListDirectory(folder), std::vector<std::wstring>{kShortBootstrapperFile});
      continue;
    }
    const std::vector<std::wstring> work_dirs = WorkDirectoriesIn(folder);
    ASSERT_EQ(work_dirs.size(), 1u);
    EXPECT_EQ(work_dirs[0].size(), 259u);
    EXPECT_EQ(ListDirectory(work_dirs[0]), std::vector<std::wstring>());
  }
}

}  // namespace
