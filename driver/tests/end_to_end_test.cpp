// End-to-end tests: whole bootstrappers, made by bootstrap_add_installer from fixture payloads,
// copied into a fresh folder and started with CreateProcessW under Wine. They show what setup
// receives, that setup's full 32-bit exit code comes back, what is left on disk afterwards, that
// twenty copies run side by side, that nobody renames the work directory or replaces setup
// while setup runs, that SHELL32 has left the process by the time setup runs, and that a
// planted cabinet.dll is never loaded.
//
// The images (built beside this program):
//   e2e_plain_setup_bootstrapper    archive "SORREL.PACKED.7Z" under "B7", setup under "BN":
//                                   recording_child
//   e2e_cabinet_setup_bootstrapper  archive "Sorrel.Data-1" (stored SORREL.DATA-1) under "BL",
//                                   setup under "BL": recording_child in a cabinet;
//                                   previous version "4.1.0"
//   e2e_gated_setup_bootstrapper    archive under "BN", setup under "BN": gated_child
#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/run_outcome.h"
#include "testing/child_records.h"
#include "testing/end_to_end.h"
#include "testing/files.h"
#include "testing/platform.h"
#include "testing/product_key.h"
#include "testing/program_directory.h"
#include "testing/scoped_variable.h"
#include "testing/work_dir_name.h"
#include "workdir/tests/no_acl_folder.h"

namespace {

using e2e::EndToEndTest;
using e2e::Quoted;
using e2e::RunAndWait;
using e2e::RunResult;
using e2e::SetupCommandLine;
using e2e::Sorted;

constexpr wchar_t kPlainImage[] = L"e2e_plain_setup_bootstrapper";
constexpr wchar_t kCabinetImage[] = L"e2e_cabinet_setup_bootstrapper";
constexpr wchar_t kGatedImage[] = L"e2e_gated_setup_bootstrapper";

TEST_F(EndToEndTest, SetupReceivesItsSwitchesAndTheBootstrappersOwnArguments) {
  Install(kPlainImage);
  ASSERT_EQ(bootstrapper_.find(L' '), std::wstring::npos) << "the unquoted row needs no space";
  // Setup's fixed part: the quoted setup path and the archive switch, both in the work dir.
  const size_t work_dir_units = run_.size() + kWorkDirNameUnits;
  const size_t fixed_units = SetupCommandLine(std::wstring(work_dir_units, L'w'),
                                              L"install-archive", L"SORREL.PACKED.7Z", nullptr, L"")
                                 .size();
  const size_t room_units = 1039 - fixed_units;
  struct Row {
    const char* name;
    std::wstring command_line;
    std::wstring own_arguments;
  };
  const std::wstring quoted = Quoted(bootstrapper_);
  const std::vector<Row> rows = {
      {"quoted program name alone", quoted, L""},
      {"arguments with quotes and spaces", quoted + L" --flag \"two words\" plain",
       L" --flag \"two words\" plain"},
      {"white space kept as given", quoted + L"  \t a  \"b\tc\"  ", L"  \t a  \"b\tc\"  "},
      {"argument glued to the quoted program name", quoted + L"--glued", L" --glued"},
      {"unquoted program name", bootstrapper_ + L" --x=1 y", L" --x=1 y"},
      {"program name other than the file", Quoted(L"C:\\elsewhere\\other name.exe") + L" --x",
       L" --x"},
      {"the bootstrapper's own switch passed on", quoted + L" --System-Level", L" --System-Level"},
      {"arguments beyond ASCII", quoted + L" --name=Gr\u00F6\u00DFe \u6C34 \U0001F33F",
       L" --name=Gr\u00F6\u00DFe \u6C34 \U0001F33F"},
      {"own arguments that just fit", quoted + L" " + std::wstring(room_units - 1, L'a'),
       L" " + std::wstring(room_units - 1, L'a')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = Run(row.command_line);
    EXPECT_EQ(outcome.exit_code, 0u);
    ASSERT_TRUE(outcome.record.has_value()) << "setup did not run";
    const std::wstring work_dir = WorkDirectoryOf(*outcome.record, run_);
    ASSERT_FALSE(work_dir.empty()) << "no work directory at the head of the record";
    EXPECT_EQ(*outcome.record, SetupCommandLine(work_dir, L"install-archive", L"SORREL.PACKED.7Z",
                                                nullptr, row.own_arguments));
    EXPECT_FALSE(PathExists(work_dir));
    EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
    EXPECT_EQ(ListDirectory(cwd_), std::vector<std::wstring>());
  }
}

// Setup is not started without the arguments it was given: the run ends with its own code, and
// the cleanup leaves nothing behind.
TEST_F(EndToEndTest, OwnArgumentsThatDoNotFitEndTheRunWithoutSetup) {
  Install(kPlainImage);
  const size_t work_dir_units = run_.size() + kWorkDirNameUnits;
  const size_t fixed_units = SetupCommandLine(std::wstring(work_dir_units, L'w'),
                                              L"install-archive", L"SORREL.PACKED.7Z", nullptr, L"")
                                 .size();
  const size_t room_units = 1039 - fixed_units;
  for (const size_t own_units : {room_units + 1, size_t{2000}}) {
    SCOPED_TRACE(own_units);
    const Outcome outcome = Run(Quoted(bootstrapper_) + L" /S" + std::wstring(own_units - 3, L'a'));
    EXPECT_EQ(outcome.exit_code, static_cast<uint32_t>(EXIT_COMMAND_TOO_LONG));
    EXPECT_FALSE(outcome.record.has_value()) << "setup ran";
    EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
    EXPECT_EQ(ListDirectory(cwd_), std::vector<std::wstring>());
  }
}

TEST_F(EndToEndTest, CabinetSetupIsToldOfTheUncompressedArchiveAndThePreviousVersion) {
  Install(kCabinetImage);
  const Outcome outcome = Run(Quoted(bootstrapper_) + L" --flag \"two words\"");
  EXPECT_EQ(outcome.exit_code, 0u);
  ASSERT_TRUE(outcome.record.has_value()) << "setup did not run";
  const std::wstring work_dir = WorkDirectoryOf(*outcome.record, run_);
  ASSERT_FALSE(work_dir.empty()) << "no work directory at the head of the record";
  // The archive's resource name was upper-cased by the resource compiler.
  EXPECT_EQ(*outcome.record, SetupCommandLine(work_dir, L"uncompressed-archive", L"SORREL.DATA-1",
                                              L"4.1.0", L" --flag \"two words\""));
  EXPECT_FALSE(PathExists(work_dir));
  EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
}

// A cabinet setup run from a folder whose name is long in UTF-8 (248 and 270 bytes) but far
// inside the bootstrapper's own limits: the cabinet library never sees the real path.
TEST_F(EndToEndTest, CabinetSetupRunsFromAFolderLongInUtf8) {
  struct Row {
    const char* name;
    std::wstring folder_name;
  };
  const Row rows[] = {
      {"124 units of e with acute", std::wstring(124, L'\u00e9')},
      {"90 units of CJK", std::wstring(90, L'\u65e5')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring folder = root_ + row.folder_name + L"\\";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    bootstrapper_ = folder + kBootstrapperFile;
    Install(kCabinetImage);
    const Outcome outcome = Run(Quoted(bootstrapper_));
    EXPECT_EQ(outcome.exit_code, 0u);
    ASSERT_TRUE(outcome.record.has_value()) << "setup did not run";
    EXPECT_FALSE(WorkDirectoryOf(*outcome.record, folder).empty());
    EXPECT_EQ(ListDirectory(folder), OnlyTheBootstrapper());
    EXPECT_TRUE(DeleteFileW(bootstrapper_.c_str()));
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
  }
}

TEST_F(EndToEndTest, SetupsExitCodeIsTheBootstrappersWhole) {
  Install(kPlainImage);
  struct Row {
    const char* name;
    const wchar_t* variable;
    const wchar_t* value;
    DWORD expected;
  };
  const Row rows[] = {
      {"success", L"FIXTURE_CHILD_EXIT_CODE", L"0", 0},
      {"small code", L"FIXTURE_CHILD_EXIT_CODE", L"3", 3},
      {"one of the bootstrapper's own codes", L"FIXTURE_CHILD_EXIT_CODE", L"112", 112},
      {"above 255", L"FIXTURE_CHILD_EXIT_CODE", L"300", 300},
      {"all 32 bits", L"FIXTURE_CHILD_EXIT_CODE", L"0xFEDCBA98", 0xFEDCBA98},
      // The process ends with the exception status; Wine reports it as Windows does.
      {"unhandled exception", L"FIXTURE_CHILD_EXCEPTION", L"0xC0000005", 0xC0000005},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedVariable child_variable(row.variable, row.value);
    const Outcome outcome = Run(Quoted(bootstrapper_));
    EXPECT_EQ(outcome.exit_code, row.expected);
    EXPECT_TRUE(outcome.record.has_value()) << "setup did not run";
    EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
  }
}

TEST_F(EndToEndTest, WithTheCleanupValueZeroTheWorkDirectoryStays) {
  ASSERT_EQ(
      SetProductValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"0", REG_SZ, L"SorrelInstallerCleanup"),
      ERROR_SUCCESS);
  const std::optional<std::string> archive = ReadWholeFile(BesideProgram(L"end_to_end_archive.7z"));
  const std::optional<std::string> setup = ReadWholeFile(BesideProgram(L"recording_child.exe"));
  ASSERT_TRUE(archive.has_value());
  ASSERT_EQ(archive->size(), static_cast<size_t>(E2E_ARCHIVE_BYTES));
  ASSERT_TRUE(setup.has_value());
  struct Row {
    const char* name;
    const wchar_t* image;
    const wchar_t* archive_name;
  };
  const Row rows[] = {
      {"plain setup", kPlainImage, L"SORREL.PACKED.7Z"},
      // The cabinet "SETUP.EX_" is gone once setup.exe has been expanded from it.
      {"cabinet setup", kCabinetImage, L"SORREL.DATA-1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteFileW(bootstrapper_.c_str());
    Install(row.image);
    const Outcome outcome = Run(Quoted(bootstrapper_));
    EXPECT_EQ(outcome.exit_code, 0u);
    ASSERT_TRUE(outcome.record.has_value()) << "setup did not run";
    const std::wstring work_dir = WorkDirectoryOf(*outcome.record, run_);
    ASSERT_FALSE(work_dir.empty()) << "no work directory at the head of the record";
    const std::wstring work_dir_name = work_dir.substr(run_.size(), kWorkDirNameUnits - 1);
    EXPECT_EQ(ListDirectory(run_), Sorted({kBootstrapperFile, work_dir_name}));
    EXPECT_EQ(ListDirectory(work_dir), Sorted({row.archive_name, L"setup.exe"}));
    EXPECT_EQ(ReadWholeFile(work_dir + row.archive_name), archive);
    EXPECT_EQ(ReadWholeFile(work_dir + L"setup.exe"), setup);
    EXPECT_TRUE(RemoveTree(work_dir));
  }
}

TEST_F(EndToEndTest, UnsupportedModesEndWith118AndCreateNothing) {
  Install(kPlainImage);
  struct Row {
    const char* name;
    const wchar_t* arguments;
  };
  const Row rows[] = {
      {"--cleanup", L" --cleanup"},
      {"--cleanup in upper case after other arguments", L" --x \"a b\" --CLEANUP"},
      {"--sorrel-frame", L" --sorrel-frame"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = Run(Quoted(bootstrapper_) + row.arguments);
    EXPECT_EQ(outcome.exit_code, 118u);
    EXPECT_FALSE(outcome.record.has_value()) << "setup was started";
    EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
    EXPECT_EQ(ListDirectory(cwd_), std::vector<std::wstring>());
  }
}

// Twenty copies of one bootstrapper, started at the same moment from the same folder. Their
// setups hold at a gate until all twenty are running, so that all the work directories exist at
// once; then they end, and every bootstrapper removes its own.
TEST_F(EndToEndTest, TwentyCopiesAtOnceEachHaveAWorkDirectoryOfTheirOwn) {
  constexpr size_t kCopies = 20;
  Install(kGatedImage);
  e2e::GatedCopies copies;
  ASSERT_TRUE(copies.IsReady()) << GetLastError();
  // Each copy inherits the environment as it is when it is created: its own record file.
  for (size_t copy = 0; copy < kCopies; ++copy) {
    SetEnvironmentVariableW(kRecordVariable,
                            (records_ + L"copy_" + std::to_wstring(copy) + L".txt").c_str());
    ASSERT_TRUE(copies.Add(bootstrapper_, L" --copy=" + std::to_wstring(copy), cwd_));
  }
  SetEnvironmentVariableW(kRecordVariable, nullptr);
  EXPECT_EQ(copies.ResumeAndWaitForSetups(), kCopies);
  const std::vector<std::wstring> during = ListDirectory(run_);
  EXPECT_EQ(std::count_if(during.begin(), during.end(),
                          [](const std::wstring& name) { return name.rfind(L"TQ_", 0) == 0; }),
            static_cast<std::ptrdiff_t>(kCopies));
  copies.OpenTheGateAndWait();

  std::set<std::wstring> work_dirs;
  for (size_t copy = 0; copy < kCopies; ++copy) {
    SCOPED_TRACE("copy " + std::to_string(copy));
    EXPECT_EQ(copies.ExitCode(copy), 0u);
    const std::optional<std::wstring> record =
        ReadRecord(records_ + L"copy_" + std::to_wstring(copy) + L".txt");
    ASSERT_TRUE(record.has_value()) << "setup did not run";
    const std::wstring work_dir = WorkDirectoryOf(*record, run_);
    ASSERT_FALSE(work_dir.empty()) << "no work directory at the head of the record";
    EXPECT_EQ(*record, SetupCommandLine(work_dir, L"uncompressed-archive", L"SORREL.PACKED.7Z",
                                        nullptr, L" --copy=" + std::to_wstring(copy)));
    work_dirs.insert(work_dir);
  }
  EXPECT_EQ(work_dirs.size(), kCopies);
  EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
}

// Starts bootstrapper from cwd as the one copy in copies and waits until its setup, the gated
// child, holds at its gate, its command line recorded in record. The work directory it runs in,
// below folder; empty (with the reason as a failure) when it did not get that far.
std::wstring StartGated(e2e::GatedCopies& copies, const std::wstring& bootstrapper,
                        const std::wstring& record, const std::wstring& folder,
                        const std::wstring& cwd) {
  EXPECT_TRUE(copies.IsReady()) << GetLastError();
  SetEnvironmentVariableW(kRecordVariable, record.c_str());
  const bool added = copies.Add(bootstrapper, L"", cwd);
  SetEnvironmentVariableW(kRecordVariable, nullptr);
  EXPECT_TRUE(added);
  if (!added || copies.ResumeAndWaitForSetups() != 1u) {
    ADD_FAILURE() << "setup did not report in";
    return std::wstring();
  }
  const std::optional<std::wstring> recorded = ReadRecord(record);
  if (!recorded) {
    ADD_FAILURE() << "setup did not run";
    return std::wstring();
  }
  const std::wstring work_dir = WorkDirectoryOf(*recorded, folder);
  EXPECT_FALSE(work_dir.empty()) << "no work directory at the head of the record";
  return work_dir;
}

// Whoever may change the folder beside the bootstrapper (a user's Downloads under an elevated
// run) tries, from a process of its own, while setup runs: to rename the work directory away (so
// that a folder of its own, or a link, could take the name, and the cleanup's deletions by path
// go there), and to put a file of its own in place of setup.exe. The bootstrapper holds the work
// directory without delete sharing, so the rename fails; setup.exe is held from its write until
// setup has started and is then the running image, so the replacement fails. The run ends as
// usual and removes its work directory.
TEST_F(EndToEndTest, WhileSetupRunsNobodyRenamesTheWorkDirectoryOrReplacesSetup) {
  Install(kGatedImage);
  const std::wstring mover = BesideProgram(L"path_mover.exe");
  const std::wstring stand_in = root_ + L"stand-in.exe";
  ASSERT_TRUE(WriteWholeFile(stand_in, "MZ not setup"));
  e2e::GatedCopies copies;
  const std::wstring work_dir =
      StartGated(copies, bootstrapper_, records_ + L"gated.txt", run_, cwd_);
  ASSERT_FALSE(work_dir.empty());
  const std::wstring work_dir_name = work_dir.substr(0, work_dir.size() - 1);
  const std::wstring moved = run_ + L"moved";

  const RunResult rename =
      RunAndWait(mover, Quoted(mover) + L" " + Quoted(work_dir_name) + L" " + Quoted(moved), cwd_);
  ASSERT_TRUE(rename.started) << rename.launch_error;
  EXPECT_EQ(rename.exit_code, static_cast<DWORD>(ERROR_SHARING_VIOLATION))
      << "the work directory was renamed (or the move failed otherwise)";
  const RunResult replace = RunAndWait(mover,
                                       Quoted(mover) + L" " + Quoted(stand_in) + L" " +
                                           Quoted(work_dir + L"setup.exe") + L" replace",
                                       cwd_);
  ASSERT_TRUE(replace.started) << replace.launch_error;
  EXPECT_NE(replace.exit_code, 0u) << "setup.exe was replaced";
  EXPECT_TRUE(PathExists(stand_in));
  EXPECT_FALSE(PathExists(moved));

  copies.OpenTheGateAndWait();
  EXPECT_EQ(copies.ExitCode(0), 0u);
  EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
}

// Setup reads the archive while it runs. Where the work directory's access-control list keeps
// others out (it is let go just before setup starts, so that setup may open it as it likes),
// nothing else needs to; on a volume without such lists only the hold does, and it stays while
// setup runs: the archive can be read with read sharing, but not written, renamed or deleted.
// (Wine keeps no ACLs but reports them on its C: drive, so there the archive is let go as on
// NTFS and the DACL that would keep others out is Windows' alone.)
TEST_F(EndToEndTest, OnAVolumeWithoutAclsTheArchiveStaysHeldWhileSetupRuns) {
  const std::wstring mapped = root_ + L"no_acls\\";
  ASSERT_TRUE(CreateDirectoryW(mapped.c_str(), nullptr)) << GetLastError();
  std::optional<NoAclFolder> no_acls(std::in_place, mapped);
  struct Row {
    const char* name;
    std::wstring folder;
    bool archive_held;
  };
  std::vector<Row> rows = {{"protected work directory", run_, false}};
  if (no_acls->IsReady()) rows.push_back({"volume without ACLs", no_acls->Path(), true});
  const std::wstring mover = BesideProgram(L"path_mover.exe");
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring bootstrapper = row.folder + kBootstrapperFile;
    ASSERT_TRUE(CopyFileW(BesideProgram(std::wstring(kGatedImage) + L".exe").c_str(),
                          bootstrapper.c_str(), TRUE))
        << GetLastError();
    e2e::GatedCopies copies;
    const std::wstring record = records_ + L"gated_" + std::to_wstring(runs_++) + L".txt";
    const std::wstring work_dir = StartGated(copies, bootstrapper, record, row.folder, cwd_);
    ASSERT_FALSE(work_dir.empty());
    std::wstring archive;
    for (const std::wstring& entry : ListDirectory(work_dir)) {
      if (entry != L"setup.exe") archive = work_dir + entry;
    }
    ASSERT_FALSE(archive.empty()) << "no archive beside setup.exe";

    EXPECT_EQ(OpenError(archive, GENERIC_READ, FILE_SHARE_READ), static_cast<DWORD>(ERROR_SUCCESS))
        << "setup could not read its archive with read sharing";
    const DWORD held = row.archive_held ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
    EXPECT_EQ(OpenError(archive, GENERIC_WRITE, kShareAll), held);
    EXPECT_EQ(OpenError(archive, DELETE, kShareAll), held);
    if (row.archive_held) {
      const RunResult rename = RunAndWait(
          mover, Quoted(mover) + L" " + Quoted(archive) + L" " + Quoted(archive + L".away"), cwd_);
      ASSERT_TRUE(rename.started) << rename.launch_error;
      EXPECT_EQ(rename.exit_code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }

    copies.OpenTheGateAndWait();
    EXPECT_EQ(copies.ExitCode(0), 0u);
    EXPECT_EQ(ListDirectory(row.folder), OnlyTheBootstrapper());
    EXPECT_TRUE(DeleteFileW(bootstrapper.c_str()));
  }
  const bool no_acl_row_ran = no_acls->IsReady();
  const std::string no_acl_failure = no_acls->Failure();
  no_acls.reset();
  EXPECT_TRUE(RemoveDirectoryW(mapped.c_str())) << GetLastError();
  // Wine always has such a volume; Windows only when the suite runner is given one.
  if (!no_acl_row_ran && platform::IsWine()) ADD_FAILURE() << no_acl_failure;
  if (!no_acl_row_ran) GTEST_SKIP() << no_acl_failure;
}

// The base names of the modules loaded in a process, lower-case; empty when they cannot be read.
std::set<std::wstring> LoadedModuleNames(HANDLE process) {
  std::vector<HMODULE> modules(256);
  DWORD needed_bytes = 0;
  if (!EnumProcessModulesEx(process, modules.data(),
                            static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed_bytes,
                            LIST_MODULES_ALL)) {
    return {};
  }
  modules.resize(std::min<size_t>(modules.size(), needed_bytes / sizeof(HMODULE)));
  std::set<std::wstring> names;
  for (HMODULE module : modules) {
    wchar_t name[MAX_PATH] = {};
    if (GetModuleBaseNameW(process, module, name, MAX_PATH) == 0) continue;
    CharLowerW(name);
    names.insert(name);
  }
  return names;
}

// The command line is split once, before anything is written: by the time setup runs, SHELL32
// is gone from the bootstrapper, read from outside while setup holds at its gate. KERNEL32 in
// the same list shows that the list was read.
TEST_F(EndToEndTest, Shell32HasLeftTheProcessWhenSetupRuns) {
  Install(kGatedImage);
  ScopedVariable record(kRecordVariable, records_ + L"setup.txt");
  e2e::GatedCopies run;
  ASSERT_TRUE(run.IsReady()) << GetLastError();
  ASSERT_TRUE(run.Add(bootstrapper_, L" --system-level", cwd_));
  ASSERT_EQ(run.ResumeAndWaitForSetups(), 1u) << "setup did not report in";
  const std::set<std::wstring> modules = LoadedModuleNames(run[0].hProcess);
  run.OpenTheGateAndWait();
  EXPECT_EQ(run.ExitCode(0), 0u);
  EXPECT_EQ(modules.count(L"kernel32.dll"), 1u) << "the module list was not read";
  EXPECT_EQ(modules.count(L"shell32.dll"), 0u);
}

// Of two gated copies one ends before its setup starts ("--cleanup" ends the run at once, with
// 118): the wait for the setups returns with the other one's, instead of waiting for a setup
// that never comes while that one holds at the gate, and the exit codes tell the copies apart.
TEST_F(EndToEndTest, GatedCopiesStopWaitingForTheSetupOfACopyThatEnded) {
  Install(kGatedImage);
  ScopedVariable record(kRecordVariable, records_ + L"held.txt");
  e2e::GatedCopies copies;
  ASSERT_TRUE(copies.IsReady()) << GetLastError();
  ASSERT_TRUE(copies.Add(bootstrapper_, L"", cwd_));
  ASSERT_TRUE(copies.Add(bootstrapper_, L" --cleanup", cwd_));
  EXPECT_EQ(copies.ResumeAndWaitForSetups(), 1u);
  copies.OpenTheGateAndWait();
  EXPECT_EQ(copies.ExitCode(0), 0u);
  EXPECT_EQ(copies.ExitCode(1), 118u);
  EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
}

// A cabinet.dll beside the bootstrapper and another in its current directory: the cabinet setup
// is still expanded (by the system's library) and neither file is ever loaded.
TEST_F(EndToEndTest, PlantedCabinetLibraryIsNeverLoaded) {
  const std::wstring planted_dll = BesideProgram(L"planted_library.dll");
  // The control: the planted library does leave its marker when it is loaded.
  ASSERT_TRUE(e2e::MarkerLibraryLeavesItsMarker(root_));

  Install(kCabinetImage);
  ASSERT_TRUE(CopyFileW(planted_dll.c_str(), (run_ + L"cabinet.dll").c_str(), TRUE));
  ASSERT_TRUE(CopyFileW(planted_dll.c_str(), (cwd_ + L"cabinet.dll").c_str(), TRUE));
  const Outcome outcome = Run(Quoted(bootstrapper_));
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_TRUE(outcome.record.has_value()) << "setup did not run";
  EXPECT_EQ(ListDirectory(run_), Sorted({kBootstrapperFile, L"cabinet.dll"}));
  EXPECT_EQ(ListDirectory(cwd_), std::vector<std::wstring>{L"cabinet.dll"});
}

// Asks Wine, through the per-program DllOverrides under HKEY_CURRENT_USER, to load a DLL from a
// native file first and its own built-in one only after that, for one program file name; removed
// again when the object goes. Without it Wine loads its own system DLLs whatever lies beside a
// program.
class NativeFirstOverride {
 public:
  NativeFirstOverride(const std::wstring& program_file, const wchar_t* dll)
      : key_(L"Software\\Wine\\AppDefaults\\" + program_file) {
    const std::wstring subkey = key_ + L"\\DllOverrides";
    const wchar_t kOrder[] = L"native,builtin";
    HKEY key = nullptr;
    status_ = RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr);
    if (status_ != ERROR_SUCCESS) return;
    status_ =
        RegSetValueExW(key, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder), sizeof(kOrder));
    RegCloseKey(key);
  }
  ~NativeFirstOverride() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
  NativeFirstOverride(const NativeFirstOverride&) = delete;
  NativeFirstOverride& operator=(const NativeFirstOverride&) = delete;

  LSTATUS Status() const { return status_; }

 private:
  std::wstring key_;
  LSTATUS status_ = ERROR_SUCCESS;
};

// A shell32.dll beside the bootstrapper, with Wine told to prefer such a file: the image's
// delay-load helper takes SHELL32 from the system directory, so the planted file is never
// loaded. The control, a program that loads "shell32.dll" with the plain LoadLibraryW under the
// same override, does load the planted file and so shows that the override and the marker work.
TEST_F(EndToEndTest, PlantedShell32IsNeverLoaded) {
  // The override is Wine's own; on Windows shell32.dll is a known DLL, so the control would load
  // the system's, and windows_checks_tests shows planted libraries there.
  if (!platform::IsWine()) {
    GTEST_SKIP() << "a Wine override shows this; on Windows windows_checks_tests does: "
                 << platform::Reason(platform::Difference::kPlantedSystemLibraries);
  }
  const std::wstring planted_dll = BesideProgram(L"planted_library.dll");
  const std::wstring control_folder = root_ + L"control\\";
  const std::wstring control = control_folder + L"e2e_shell32_control.exe";
  ASSERT_TRUE(CreateDirectoryW(control_folder.c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(CopyFileW(BesideProgram(L"plain_library_loader.exe").c_str(), control.c_str(), TRUE));
  ASSERT_TRUE(CopyFileW(planted_dll.c_str(), (control_folder + L"shell32.dll").c_str(), TRUE));
  const NativeFirstOverride control_override(L"e2e_shell32_control.exe", L"shell32");
  ASSERT_EQ(control_override.Status(), ERROR_SUCCESS);
  const RunResult control_run = RunAndWait(control, Quoted(control) + L" shell32.dll", cwd_);
  ASSERT_TRUE(control_run.started) << control_run.launch_error;
  EXPECT_EQ(control_run.exit_code, 0u) << "the control did not load shell32.dll";
  ASSERT_TRUE(PathExists(control_folder + L"shell32.dll.loaded"))
      << "the control did not load the planted file";

  bootstrapper_ = run_ + L"e2e_shell32_planted.exe";
  Install(kPlainImage);
  ASSERT_TRUE(CopyFileW(planted_dll.c_str(), (run_ + L"shell32.dll").c_str(), TRUE));
  const NativeFirstOverride bootstrapper_override(L"e2e_shell32_planted.exe", L"shell32");
  ASSERT_EQ(bootstrapper_override.Status(), ERROR_SUCCESS);
  const Outcome outcome = Run(Quoted(bootstrapper_) + L" --planted");
  EXPECT_EQ(outcome.exit_code, 0u);
  ASSERT_TRUE(outcome.record.has_value()) << "setup did not run";
  const std::wstring work_dir = WorkDirectoryOf(*outcome.record, run_);
  EXPECT_EQ(*outcome.record, SetupCommandLine(work_dir, L"install-archive", L"SORREL.PACKED.7Z",
                                              nullptr, L" --planted"));
  EXPECT_EQ(ListDirectory(run_), Sorted({L"e2e_shell32_planted.exe", L"shell32.dll"}));
}

}  // namespace
