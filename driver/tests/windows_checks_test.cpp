// What only Windows can show about a whole run, each check skipping under Wine with the reason
// that testing/platform.h gives, and one check whose expectation is each platform's own: the
// work directory's DACL as stored on NTFS, read back by setup while it runs; a run on a volume
// without persistent ACLs (given to the suite runner with --fat-volume), where only the holds keep
// others from renaming the work directory and replacing setup.exe; the folder above the held
// work directory, which Windows will not rename either; control-flow guard in
// the running bootstrapper; DLLs planted beside the bootstrapper; the working set after the
// trim; base directories at the length where Windows stops creating directories; and the run
// log through symbolic links and under an oplock.
//
// The images (built beside this program, see windows_checks_tests.cmake):
//   windows_check_cabinet_bootstrapper      setup e2e_gated_child in a cabinet
//   windows_check_large_bootstrapper        a 100 MiB archive, setup e2e_gated_child
//   windows_check_short_names_bootstrapper  archive "SORREL.A", setup "SETUP.X": the
//                                           recording child
// The gated child (testing/children/) holds at its gate until the test opens it, so the test can
// look at the bootstrapper from outside while setup runs; it also records its work directory's
// DACL.
#include <windows.h>

#include <aclapi.h>
#include <winioctl.h>
#include <psapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/run_outcome.h"
#include "testing/child_records.h"
#include "testing/end_to_end.h"
#include "testing/exact_length_folder.h"
#include "testing/files.h"
#include "testing/platform.h"
#include "testing/program_directory.h"
#include "testing/scoped_variable.h"
#include "testing/suite_volumes.h"
#include "testing/token_elevation.h"
#include "testing/work_dir_name.h"

namespace {

using e2e::Quoted;

constexpr wchar_t kCabinetImage[] = L"windows_check_cabinet_bootstrapper";
constexpr wchar_t kLargeImage[] = L"windows_check_large_bootstrapper";
constexpr wchar_t kShortNamesImage[] = L"windows_check_short_names_bootstrapper";
using suite_volumes::kFatVolumeVariable;

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// Gives a folder a protected DACL that grants Everyone full control, inherited by everything
// made in it.
bool GrantEveryoneFullControl(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:PAI(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD error =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return error == ERROR_SUCCESS;
}

// What path_mover (testing/children/) gave for moving from to to, from a process of its own:
// 0 when it moved, else the Windows error that refused it.
DWORD MoveFromAnotherProcess(const std::wstring& from, const std::wstring& to, bool replace) {
  const std::wstring mover = BesideProgram(L"path_mover.exe");
  const e2e::RunResult run = e2e::RunAndWait(
      mover,
      Quoted(mover) + L" " + Quoted(from) + L" " + Quoted(to) + (replace ? L" replace" : L""),
      ProgramDirectory());
  EXPECT_TRUE(run.started) << run.launch_error;
  return run.exit_code;
}

class WindowsCheckTest : public e2e::EndToEndTest {
 protected:
  std::wstring RecordPath() const { return records_ + L"setup.txt"; }

  // While setup runs in a work directory of folder: another process can neither rename the
  // work directory nor put a file in place of setup.exe; with above, neither the folder that
  // holds the work directory. Each refused move leaves the path where it was.
  void ExpectNothingMovesWhileSetupRuns(const std::wstring& folder, bool above) {
    const std::optional<std::wstring> command_line = ReadRecord(RecordPath());
    ASSERT_TRUE(command_line.has_value()) << "setup did not run";
    const std::wstring work_dir = WorkDirectoryOf(*command_line, folder);
    ASSERT_FALSE(work_dir.empty());
    const std::wstring stand_in = root_ + L"stand-in.exe";
    ASSERT_TRUE(WriteWholeFile(stand_in, "MZ not setup"));
    EXPECT_EQ(
        MoveFromAnotherProcess(work_dir.substr(0, work_dir.size() - 1), folder + L"moved", false),
        static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_NE(MoveFromAnotherProcess(stand_in, work_dir + L"setup.exe", true), 0u);
    if (above) {
      const std::wstring folder_name = folder.substr(0, folder.size() - 1);
      EXPECT_NE(MoveFromAnotherProcess(folder_name, folder_name + L"_moved", false), 0u);
      EXPECT_FALSE(PathExists(folder_name + L"_moved"));
    }
    EXPECT_TRUE(IsDirectory(work_dir));
    EXPECT_TRUE(PathExists(stand_in));
    EXPECT_TRUE(DeleteFileW(stand_in.c_str()));
  }
  std::wstring DaclRecordPath() const { return records_ + L"dacl.txt"; }

  // Runs bootstrapper_ with its setup, the gated child, held at its gate, calls look with the
  // bootstrapper's process while it is, and checks that the run then ends with 0, setup having
  // run in a work directory of folder.
  template <typename Look>
  void RunHeld(const std::wstring& folder, Look look) {
    ScopedVariable record(kRecordVariable, RecordPath());
    ScopedVariable dacl_record(kDaclRecordVariable, DaclRecordPath());
    e2e::GatedCopies run;
    ASSERT_TRUE(run.IsReady());
    ASSERT_TRUE(run.Add(bootstrapper_, L"", cwd_));
    ASSERT_EQ(run.ResumeAndWaitForSetups(), 1u) << "setup did not report in";
    look(run[0].hProcess);
    run.OpenTheGateAndWait();
    EXPECT_EQ(run.ExitCode(0), 0u);
    const std::optional<std::wstring> command_line = ReadRecord(RecordPath());
    ASSERT_TRUE(command_line.has_value()) << "setup did not run";
    EXPECT_FALSE(WorkDirectoryOf(*command_line, folder).empty());
  }
};

// One entry the work directory's DACL must hold, in the order the bootstrapper writes them.
struct ExpectedEntry {
  const char* name;
  std::wstring trustee;  // SID in string form
  BYTE flags;
  ACCESS_MASK mask;
};

constexpr BYTE kInheritedOnly = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;

TEST_F(WindowsCheckTest, WorkDirectoryDaclAsStoredOnNtfsIsProtectedWithTheSevenEntries) {
  SKIP_UNDER_WINE(kFileAccessControlLists);
  ASSERT_TRUE(GrantEveryoneFullControl(run_)) << GetLastError();
  Install(kCabinetImage);
  RunHeld(run_, [](HANDLE) {});
  const std::optional<std::wstring> sddl = ReadRecord(DaclRecordPath());
  ASSERT_TRUE(sddl.has_value()) << "setup wrote no DACL record";
  RecordProperty("work_dir_dacl", ToUtf8(*sddl));

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr))
      << ToUtf8(*sddl);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the DACL takes entries from its parent";
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);

  const std::vector<ExpectedEntry> expected = {
      {"Administrators, the directory", L"S-1-5-32-544", 0, FILE_ALL_ACCESS},
      {"Administrators, inherited", L"S-1-5-32-544", kInheritedOnly, GENERIC_ALL},
      {"LocalSystem, the directory", L"S-1-5-18", 0, FILE_ALL_ACCESS},
      {"LocalSystem, inherited", L"S-1-5-18", kInheritedOnly, GENERIC_ALL},
      {"CREATOR OWNER, inherited", L"S-1-3-0", kInheritedOnly, GENERIC_ALL},
      {"OWNER RIGHTS, the directory", L"S-1-3-4", 0, FILE_ALL_ACCESS},
      {"the token's owner, the directory", token_elevation::StartedProgramsOwner(false), 0,
       FILE_ALL_ACCESS},
  };
  ASSERT_EQ(dacl->AceCount, expected.size()) << ToUtf8(*sddl);
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    SCOPED_TRACE(expected[index].name);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, index, &entry));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Nothing inherited: the parent's Everyone entry stays out.
    EXPECT_EQ(allowed->Header.AceFlags, expected[index].flags);
    EXPECT_EQ(allowed->Mask, expected[index].mask);
    EXPECT_EQ(SidText(const_cast<DWORD*>(&allowed->SidStart)), expected[index].trustee);
  }
  LocalFree(descriptor);
}

TEST_F(WindowsCheckTest, OnAVolumeWithoutPersistentAclsTheRunGoesOnWithoutADescriptor) {
  SKIP_UNDER_WINE(kFileAccessControlLists);
  const std::optional<std::wstring> volume = [] {
    wchar_t root[MAX_PATH] = {};
    const DWORD units = GetEnvironmentVariableW(kFatVolumeVariable, root, MAX_PATH);
    return units == 0 || units >= MAX_PATH ? std::nullopt : std::optional<std::wstring>(root);
  }();
  if (!volume) {
    GTEST_SKIP() << "no volume without persistent ACLs given: run the suite runner with "
                    "--fat-volume X: for a FAT32 or exFAT drive";
  }
  DWORD flags = 0;
  ASSERT_TRUE(
      GetVolumeInformationW(volume->c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
      << GetLastError();
  ASSERT_EQ(flags & FILE_PERSISTENT_ACLS, 0u)
      << ToUtf8(*volume) << " keeps ACLs: give a FAT32 or exFAT drive";
  const std::wstring folder = *volume + L"sorrel_fat_" + std::to_wstring(GetCurrentProcessId()) +
                              L"_" + std::to_wstring(GetTickCount64()) + L"\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  bootstrapper_ = folder + kBootstrapperFile;
  Install(kCabinetImage);
  // Without ACLs only the holds keep others from the work directory and its files.
  RunHeld(folder, [&](HANDLE) { ExpectNothingMovesWhileSetupRuns(folder, false); });
  const std::optional<std::wstring> dacl = ReadRecord(DaclRecordPath());
  ASSERT_TRUE(dacl.has_value()) << "setup wrote no DACL record";
  RecordProperty("work_dir_dacl", ToUtf8(*dacl));
  EXPECT_EQ(ListDirectory(folder), OnlyTheBootstrapper());
  EXPECT_TRUE(RemoveTree(folder));
}

// The held work directory pins the folders above it as well, on Windows: whoever may rename the
// folder the bootstrapper runs from cannot swap in a copy of the tree with a work directory of
// their own. (The work directory and setup.exe themselves are shown under Wine too, by
// end_to_end_tests.)
TEST_F(WindowsCheckTest, WhileSetupRunsNeitherTheWorkDirectoryNorTheFolderAboveItMoves) {
  SKIP_UNDER_WINE(kRenameAboveOpenFiles);
  Install(kCabinetImage);
  RunHeld(run_, [&](HANDLE) { ExpectNothingMovesWhileSetupRuns(run_, true); });
  EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
}

TEST_F(WindowsCheckTest, ControlFlowGuardIsEnforcedInTheRunningBootstrapper) {
  SKIP_UNDER_WINE(kControlFlowGuard);
  Install(kCabinetImage);
  RunHeld(run_, [](HANDLE bootstrapper) {
    PROCESS_MITIGATION_CONTROL_FLOW_GUARD_POLICY policy = {};
    ASSERT_TRUE(GetProcessMitigationPolicy(bootstrapper, ProcessControlFlowGuardPolicy, &policy,
                                           sizeof(policy)))
        << GetLastError();
    RecordProperty("control_flow_guard_flags", static_cast<int>(policy.Flags));
    EXPECT_EQ(policy.EnableControlFlowGuard, 1u);
  });
}

// version.dll, cabinet.dll and shell32.dll beside the bootstrapper and in a
// "bootstrapper.exe.local" folder (the redirection Windows honours for an executable without a
// manifest): each is the marker library, which leaves "<its path>.loaded" when loaded.
TEST_F(WindowsCheckTest, LibrariesPlantedBesideTheBootstrapperNeverLoad) {
  SKIP_UNDER_WINE(kPlantedSystemLibraries);
  const std::wstring marker_library = BesideProgram(L"planted_library.dll");
  // The control: the marker library does leave its marker when it is loaded.
  ASSERT_TRUE(e2e::MarkerLibraryLeavesItsMarker(root_));

  Install(kCabinetImage);
  const std::wstring local_folder = run_ + kBootstrapperFile + L".local\\";
  ASSERT_TRUE(CreateDirectoryW(local_folder.c_str(), nullptr)) << GetLastError();
  std::vector<std::wstring> planted;
  for (const std::wstring& folder : {run_, local_folder}) {
    for (const wchar_t* name : {L"version.dll", L"cabinet.dll", L"shell32.dll"}) {
      planted.push_back(folder + name);
      ASSERT_TRUE(CopyFileW(marker_library.c_str(), planted.back().c_str(), TRUE));
    }
  }
  RunHeld(run_, [](HANDLE) {});
  for (const std::wstring& path : planted) {
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_FALSE(PathExists(path + L".loaded"));
  }
}

// The working set is read from outside while setup runs, after the trim; the figures go to the
// report. With the 100 MiB payload, which passes whole through the mapped image, the working set
// after the trim is a small part of the peak: the trim took the payload's pages out.
TEST_F(WindowsCheckTest, WorkingSetAfterTheTrimWhileSetupRuns) {
  SKIP_UNDER_WINE(kWorkingSetTrim);
  struct Row {
    const char* name;
    const wchar_t* image;
    bool large_payload;
  };
  const Row rows[] = {
      {"small_payload", kCabinetImage, false},
      {"payload_100_mib", kLargeImage, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteFileW(bootstrapper_.c_str());
    DeleteFileW(RecordPath().c_str());
    DeleteFileW(DaclRecordPath().c_str());
    Install(row.image);
    PROCESS_MEMORY_COUNTERS counters = {};
    RunHeld(run_, [&](HANDLE bootstrapper) {
      ASSERT_TRUE(GetProcessMemoryInfo(bootstrapper, &counters, sizeof(counters)))
          << GetLastError();
    });
    const std::string name = row.name;
    RecordProperty(name + "_working_set_bytes", std::to_string(counters.WorkingSetSize));
    RecordProperty(name + "_peak_working_set_bytes", std::to_string(counters.PeakWorkingSetSize));
    if (row.large_payload) {
      EXPECT_LT(counters.WorkingSetSize * 4, counters.PeakWorkingSetSize)
          << "the working set was not emptied after the payload was written";
    }
  }
}

// Base directories around the length at which CreateDirectoryW stops creating directories for a
// process without long-path awareness: the work directory's path ("TQ_XXXXX.tmp", 12 units,
// behind the base) reaches 247 units with a 235-unit base. The bootstrapper creates it through
// its NT name, which has no such limit, so the run goes on. A 247-unit base leaves no room for
// the name at all.
TEST_F(WindowsCheckTest, BaseDirectoriesPastCreateDirectoryLimit) {
  struct Row {
    const char* name;
    size_t base_units;  // the bootstrapper's folder with its backslash
    DWORD exit_code;
  };
  const Row rows[] = {
      {"234 units: a 246-unit work directory", 234, 0},
      {"235 units: a 247-unit work directory", 235, 0},
      {"247 units: no room for the name", 247, EXIT_PATH_TOO_LONG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring parent = root_ + L"deep" + std::to_wstring(row.base_units) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr)) << GetLastError();
    ExactLengthFolder deep(parent, row.base_units);
    ASSERT_TRUE(deep.IsCreated());
    const std::wstring folder = deep.Path();
    bootstrapper_ = folder + L"b.exe";
    Install(kShortNamesImage);
    const Outcome outcome = Run(Quoted(bootstrapper_));
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.record.has_value(), row.exit_code == 0) << "setup ran or did not";
    if (outcome.record) {
      const std::wstring work_dir = WorkDirectoryOf(*outcome.record, folder);
      EXPECT_EQ(work_dir.size(), row.base_units + kWorkDirNameUnits);
    }
    EXPECT_EQ(ListDirectory(folder), std::vector<std::wstring>{L"b.exe"});
    EXPECT_TRUE(DeleteFileW(bootstrapper_.c_str()));
    EXPECT_TRUE(deep.Remove());
  }
}

// The run log through a symbolic link, for a folder on the way or for the log itself: the run
// goes on as without a log, and nothing is written where the links point.
TEST_F(WindowsCheckTest, RunLogThroughASymbolicLinkIsNeverWritten) {
  SKIP_UNDER_WINE(kSymbolicLinks);
  const std::wstring target = root_ + L"target\\";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr)) << GetLastError();
  const std::wstring victim = target + L"victim.log";
  ASSERT_TRUE(WriteWholeFile(victim, "not the bootstrapper's\n"));
  const std::wstring folder_link = root_ + L"folder link";
  const std::wstring file_link = root_ + L"file link.log";
  for (const auto& [link, pointed, flags] :
       {std::tuple(folder_link, target, DWORD{SYMBOLIC_LINK_FLAG_DIRECTORY}),
        std::tuple(file_link, victim, DWORD{0})}) {
    if (!CreateSymbolicLinkW(link.c_str(), pointed.c_str(),
                             flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      if (GetLastError() == ERROR_PRIVILEGE_NOT_HELD) {
        GTEST_SKIP() << "needs elevation or Developer Mode: "
                     << platform::Reason(platform::Difference::kSymbolicLinks);
      }
      FAIL() << "CreateSymbolicLinkW failed with " << GetLastError();
    }
  }
  Install(kShortNamesImage);
  for (const std::wstring& log :
       {folder_link + L"\\victim.log", folder_link + L"\\new.log", file_link}) {
    SCOPED_TRACE(ToUtf8(log));
    ScopedVariable log_variable(L"SORREL_BOOTSTRAP_LOG", log);
    const Outcome outcome = Run(Quoted(bootstrapper_));
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(ReadWholeFile(victim), std::optional<std::string>("not the bootstrapper's\n"));
    EXPECT_EQ(ListDirectory(target), std::vector<std::wstring>{L"victim.log"});
  }
}

// A program that holds an oplock on the log and never acknowledges its break: the run does not
// wait for it, writes no log and ends as it would without one.
TEST_F(WindowsCheckTest, RunLogUnderAnOplockIsSkippedWithoutWaiting) {
  SKIP_UNDER_WINE(kOplocks);
  const std::wstring log = root_ + L"held.log";
  const HANDLE holder =
      CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
  REQUEST_OPLOCK_INPUT_BUFFER request = {REQUEST_OPLOCK_CURRENT_VERSION, sizeof(request),
                                         OPLOCK_LEVEL_CACHE_READ | OPLOCK_LEVEL_CACHE_HANDLE,
                                         REQUEST_OPLOCK_INPUT_FLAG_REQUEST};
  REQUEST_OPLOCK_OUTPUT_BUFFER granted = {};
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_FALSE(DeviceIoControl(holder, FSCTL_REQUEST_OPLOCK, &request, sizeof(request), &granted,
                               sizeof(granted), nullptr, &overlapped));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING)) << "no oplock granted";
  Install(kShortNamesImage);
  ScopedVariable log_variable(L"SORREL_BOOTSTRAP_LOG", log);
  std::wstring command_line = Quoted(bootstrapper_);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(token_elevation::StartProgram(false, bootstrapper_.c_str(), command_line.data(), 0,
                                            cwd_.c_str(), &startup, &process));
  CloseHandle(process.hThread);
  // Far more than a run takes; a run that waits for the break would wait until the holder lets
  // go, which it does only after this.
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the run waited for the oplock's break";
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_TIMEOUT) << "the oplock was broken";
  CloseHandle(holder);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(overlapped.hEvent);
  EXPECT_EQ(exit_code, 0u);
  EXPECT_EQ(ReadWholeFile(log), std::optional<std::string>(""));
}

}  // namespace
