// What only Windows can show about a whole run, each check skipping under Wine with the reason
// that testing/platform.h gives, and the checks whose expectation is each platform's own: the
// work directory's DACL as stored on NTFS, read back by setup while it runs, and the DACL of a
// payload file inside it, which a second local user (--second-user) cannot get past; a run on a
// volume without persistent ACLs (--fat-volume), where only the holds keep others from renaming
// the work directory and replacing setup.exe; a run from an SMB share (--network-share); the
// folder above the held work directory, which Windows will not rename either; control-flow
// guard in the running bootstrapper; every module of a running bootstrapper from the system
// directory, and DLLs planted under their names never loaded; the working set after the trim;
// base directories at the length where Windows stops creating directories; a setup that asks
// for administrator rights; and the run log through symbolic links and under an oplock.
//
// The images (built beside this program, see windows_checks_tests.cmake):
//   windows_check_cabinet_bootstrapper        setup e2e_gated_child in a cabinet
//   windows_check_large_bootstrapper          a 100 MiB archive, setup e2e_gated_child
//   windows_check_short_names_bootstrapper    archive "SORREL.A", setup "SETUP.X": the
//                                             recording child
//   windows_check_short_cabinet_bootstrapper  archive "SORREL", setup "SETUP": the recording
//                                             child in a cabinet
//   windows_check_administrator_bootstrapper  setup: the recording child asking for
//                                             administrator rights
// The gated child (testing/children/) holds at its gate until the test opens it, so the test can
// look at the bootstrapper from outside while setup runs; it also records its work directory's
// DACL.
#include <windows.h>

#include <aclapi.h>
#include <winioctl.h>
#include <psapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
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
constexpr wchar_t kShortCabinetImage[] = L"windows_check_short_cabinet_bootstrapper";
constexpr wchar_t kAdministratorImage[] = L"windows_check_administrator_bootstrapper";
using suite_volumes::kFatVolumeVariable;
using suite_volumes::kNetworkShareVariable;
using suite_volumes::kSecondUserPasswordVariable;
using suite_volumes::kSecondUserVariable;

// An environment variable's value; nothing when it is not set.
std::optional<std::wstring> Variable(const wchar_t* name) {
  std::vector<wchar_t> value(32768);
  const DWORD units = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (units == 0 || units >= value.size()) return std::nullopt;
  return std::wstring(value.data(), units);
}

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
    SKIP_WITHOUT_WINDOWS_SETUP(
        "no volume without persistent ACLs given: run the suite runner with --fat-volume X: for "
        "a FAT32 or exFAT drive");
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

// The full paths of the modules loaded in process, the executable itself left out.
std::vector<std::wstring> LoadedModules(HANDLE process) {
  std::vector<HMODULE> modules(1024);
  DWORD needed_bytes = 0;
  if (!EnumProcessModulesEx(process, modules.data(),
                            static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed_bytes,
                            LIST_MODULES_ALL)) {
    ADD_FAILURE() << "EnumProcessModulesEx failed with " << GetLastError();
    return {};
  }
  modules.resize(std::min<size_t>(modules.size(), needed_bytes / sizeof(HMODULE)));
  std::vector<std::wstring> paths;
  for (size_t index = 1; index < modules.size(); ++index) {  // the first is the executable
    wchar_t path[MAX_PATH] = {};
    if (GetModuleFileNameExW(process, modules[index], path, MAX_PATH) == 0) {
      ADD_FAILURE() << "GetModuleFileNameExW failed with " << GetLastError();
      continue;
    }
    paths.push_back(path);
  }
  return paths;
}

std::wstring Lowered(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The system directory as Windows reports it, lower-cased, with a trailing backslash; empty when
// it cannot be had.
std::wstring SystemFolder() {
  wchar_t system_directory[MAX_PATH] = {};
  const UINT units = GetSystemDirectoryW(system_directory, MAX_PATH);
  if (units == 0 || units >= MAX_PATH) return std::wstring();
  return Lowered(std::wstring(system_directory) + L"\\");
}

std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

// The names under HKEY_LOCAL_MACHINE\...\Session Manager\KnownDLLs, lower-cased: DLLs that the
// loader takes from its own section of the system directory whatever lies elsewhere.
std::vector<std::wstring> KnownDllNames() {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[256];
    DWORD name_units = 256;
    wchar_t data[MAX_PATH] = {};
    DWORD data_bytes = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegEnumValueW(key, index, value_name, &name_units, nullptr, &type,
                      reinterpret_cast<BYTE*>(data), &data_bytes) != ERROR_SUCCESS) {
      break;
    }
    if (type == REG_SZ) names.push_back(Lowered(data));
  }
  RegCloseKey(key);
  return names;
}

// Every module of a running bootstrapper, read from outside while setup runs, lies in the system
// directory: none came from beside it, from its current directory or from anywhere else. Under
// Wine too, whose system libraries lie there as well.
TEST_F(WindowsCheckTest, EveryModuleOfTheRunningBootstrapperIsFromTheSystemDirectory) {
  const std::wstring system_folder = SystemFolder();
  ASSERT_FALSE(system_folder.empty());
  Install(kCabinetImage);
  std::vector<std::wstring> modules;
  RunHeld(run_, [&](HANDLE bootstrapper) { modules = LoadedModules(bootstrapper); });
  EXPECT_FALSE(modules.empty());
  std::string listed;
  for (const std::wstring& path : modules) {
    listed += ToUtf8(path) + ";";
    const std::wstring lowered = Lowered(path);
    EXPECT_TRUE(lowered.rfind(system_folder, 0) == 0 &&
                lowered.find(L'\\', system_folder.size()) == std::wstring::npos)
        << ToUtf8(path) << " is not in " << ToUtf8(system_folder);
  }
  RecordProperty("modules", listed);
}

// The marker library (which leaves "<its path>.loaded" when loaded) planted under the name of
// every module a run loads that is not a known DLL, and under version.dll, cabinet.dll and
// shell32.dll (SHELL32 is released before setup runs, so the list cannot show it): beside the
// bootstrapper, in a "bootstrapper.exe.local" folder (the redirection Windows honours for an
// executable without a manifest) and in its current directory. A second run loads none of
// them, and its modules still all lie in the system directory.
TEST_F(WindowsCheckTest, LibrariesPlantedUnderEveryLoadedNameNeverLoad) {
  SKIP_UNDER_WINE(kPlantedSystemLibraries);
  const std::wstring marker_library = BesideProgram(L"planted_library.dll");
  // The control: the marker library does leave its marker when it is loaded.
  ASSERT_TRUE(e2e::MarkerLibraryLeavesItsMarker(root_));

  Install(kCabinetImage);
  std::vector<std::wstring> names = {L"version.dll", L"cabinet.dll", L"shell32.dll"};
  RunHeld(run_, [&](HANDLE bootstrapper) {
    for (const std::wstring& path : LoadedModules(bootstrapper)) {
      names.push_back(Lowered(FileNameOf(path)));
    }
  });
  const std::vector<std::wstring> known = KnownDllNames();
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::wstring local_folder = run_ + kBootstrapperFile + L".local\\";
  ASSERT_TRUE(CreateDirectoryW(local_folder.c_str(), nullptr)) << GetLastError();
  std::vector<std::wstring> planted;
  std::string planted_names;
  for (const std::wstring& name : names) {
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    planted_names += ToUtf8(name) + ";";
    for (const std::wstring& folder : {run_, local_folder, cwd_}) {
      planted.push_back(folder + name);
      ASSERT_TRUE(CopyFileW(marker_library.c_str(), planted.back().c_str(), TRUE))
          << ToUtf8(planted.back()) << ": " << GetLastError();
    }
  }
  RecordProperty("planted", planted_names);

  DeleteFileW(RecordPath().c_str());
  DeleteFileW(DaclRecordPath().c_str());
  const std::wstring system_folder = SystemFolder();
  RunHeld(run_, [&](HANDLE bootstrapper) {
    for (const std::wstring& path : LoadedModules(bootstrapper)) {
      EXPECT_EQ(Lowered(path).rfind(system_folder, 0), 0u) << ToUtf8(path);
    }
  });
  for (const std::wstring& path : planted) {
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_FALSE(PathExists(path + L".loaded"));
  }
  for (const std::wstring& path : planted) DeleteFileW(path.c_str());
  EXPECT_TRUE(RemoveDirectoryW(local_folder.c_str()));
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
// its NT name, which has no such limit, so the run goes on; the run log shows that it was made
// where a file behind it then does not fit (exit 108). Only Windows can show that its conversion
// to an NT name accepts every length up to the bootstrapper's own limit; Wine's has none. With
// the cabinet setup the expanded setup.exe needs 9 units behind the work directory: a 236-unit
// base leaves room, a 240-unit one not; a 246-unit base leaves room for no file at all. A
// 247-unit base leaves no room for the name at all.
TEST_F(WindowsCheckTest, BaseDirectoriesPastCreateDirectoryLimit) {
  struct Row {
    const char* name;
    size_t base_units;  // the bootstrapper's folder with its backslash
    const wchar_t* image;
    DWORD exit_code;
    bool work_dir_made;
  };
  const Row rows[] = {
      {"234 units: a 246-unit work directory", 234, kShortNamesImage, 0, true},
      {"235 units: a 247-unit work directory", 235, kShortNamesImage, 0, true},
      {"236 units, cabinet setup: setup.exe fits", 236, kShortCabinetImage, 0, true},
      {"240 units, cabinet setup: setup.exe does not fit", 240, kShortCabinetImage,
       EXIT_PATH_TOO_LONG, true},
      {"246 units, cabinet setup: no file fits", 246, kShortCabinetImage, EXIT_PATH_TOO_LONG, true},
      {"247 units: no room for the name", 247, kShortNamesImage, EXIT_PATH_TOO_LONG, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring parent = root_ + L"deep" + std::to_wstring(row.base_units) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr)) << GetLastError();
    ExactLengthFolder deep(parent, row.base_units);
    ASSERT_TRUE(deep.IsCreated());
    const std::wstring folder = deep.Path();
    bootstrapper_ = folder + L"b.exe";
    Install(row.image);
    const std::wstring log = root_ + L"deep" + std::to_wstring(row.base_units) + L".log";
    Outcome outcome;
    {
      ScopedVariable log_variable(L"SORREL_BOOTSTRAP_LOG", log);
      outcome = Run(Quoted(bootstrapper_));
    }
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.record.has_value(), row.exit_code == 0) << "setup ran or did not";
    if (outcome.record) {
      const std::wstring work_dir = WorkDirectoryOf(*outcome.record, folder);
      EXPECT_EQ(work_dir.size(), row.base_units + kWorkDirNameUnits);
    }
    // "work directory <base>TQ_XXXXX.tmp\, volume keeps ACLs: ..." when it was made.
    const std::string made = "work directory " + ToUtf8(folder) + "TQ_";
    const std::string text = ReadWholeFile(log).value_or("");
    const size_t line = text.find(made);
    EXPECT_EQ(line != std::string::npos &&
                  text.compare(line + made.size() + 10, 20, ", volume keeps ACLs:") == 0,
              row.work_dir_made)
        << text;
    EXPECT_EQ(ListDirectory(folder), std::vector<std::wstring>{L"b.exe"});
    EXPECT_TRUE(DeleteFileW(bootstrapper_.c_str()));
    EXPECT_TRUE(deep.Remove());
  }
}

// The DACL of a payload file inside the work directory, read back while setup runs: what
// protects it are the entries it inherited from the work directory, full access for
// Administrators, LocalSystem and its own owner (what CREATOR OWNER becomes), nothing else.
TEST_F(WindowsCheckTest, PayloadFileInTheWorkDirectoryHasOnlyTheInheritedEntries) {
  SKIP_UNDER_WINE(kFileAccessControlLists);
  ASSERT_TRUE(GrantEveryoneFullControl(run_)) << GetLastError();
  Install(kCabinetImage);
  RunHeld(run_, [&](HANDLE) {
    const std::optional<std::wstring> command_line = ReadRecord(RecordPath());
    ASSERT_TRUE(command_line.has_value()) << "setup did not run";
    const std::wstring setup = WorkDirectoryOf(*command_line, run_) + L"setup.exe";
    PACL dacl = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(setup.c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* sddl = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
            &sddl, nullptr)) {
      RecordProperty("setup_exe_descriptor", ToUtf8(sddl));
      LocalFree(sddl);
    }
    ASSERT_NE(dacl, nullptr);
    const std::vector<std::wstring> expected = {L"S-1-5-32-544", L"S-1-5-18", SidText(owner)};
    ASSERT_EQ(dacl->AceCount, expected.size());
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
      SCOPED_TRACE(ToUtf8(expected[index]));
      void* entry = nullptr;
      ASSERT_TRUE(GetAce(dacl, index, &entry));
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_EQ(allowed->Header.AceFlags, INHERITED_ACE);
      EXPECT_EQ(allowed->Mask, FILE_ALL_ACCESS);
      EXPECT_EQ(SidText(const_cast<DWORD*>(&allowed->SidStart)), expected[index]);
    }
    LocalFree(descriptor);
  });
}

// A second local standard user (--second-user, its password in the runner's environment) can
// neither open setup.exe in the work directory nor put a file there while setup runs.
TEST_F(WindowsCheckTest, ASecondLocalUserCannotOpenAPayloadFile) {
  SKIP_UNDER_WINE(kSecondUser);
  const std::optional<std::wstring> user = Variable(kSecondUserVariable);
  if (!user) {
    SKIP_WITHOUT_WINDOWS_SETUP(
        "no second local user given: run the suite runner with --second-user name, the "
        "password in SORREL_TEST_SECOND_USER_PASSWORD");
  }
  const std::optional<std::wstring> password = Variable(kSecondUserPasswordVariable);
  ASSERT_TRUE(password.has_value()) << "SORREL_TEST_SECOND_USER_PASSWORD is not set";
  // An interactive logon where the user may log on locally; else a network logon (the right
  // every user has by default, and Windows Server may not grant the other), whose token the file
  // system judges the same way.
  HANDLE logged_on = nullptr;
  DWORD logon_type = LOGON32_LOGON_INTERACTIVE;
  if (!LogonUserW(user->c_str(), L".", password->c_str(), logon_type, LOGON32_PROVIDER_DEFAULT,
                  &logged_on) &&
      GetLastError() == ERROR_LOGON_TYPE_NOT_GRANTED) {
    logon_type = LOGON32_LOGON_NETWORK;
    LogonUserW(user->c_str(), L".", password->c_str(), logon_type, LOGON32_PROVIDER_DEFAULT,
               &logged_on);
  }
  ASSERT_NE(logged_on, nullptr) << "LogonUserW failed with " << GetLastError();
  RecordProperty("logon_type", static_cast<int>(logon_type));
  Install(kCabinetImage);
  RunHeld(run_, [&](HANDLE) {
    const std::optional<std::wstring> command_line = ReadRecord(RecordPath());
    ASSERT_TRUE(command_line.has_value()) << "setup did not run";
    const std::wstring work_dir = WorkDirectoryOf(*command_line, run_);
    ASSERT_TRUE(ImpersonateLoggedOnUser(logged_on)) << GetLastError();
    const HANDLE read = CreateFileW((work_dir + L"setup.exe").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    const DWORD read_error = GetLastError();
    const HANDLE planted = CreateFileW((work_dir + L"version.dll").c_str(), GENERIC_WRITE, 0,
                                       nullptr, CREATE_NEW, 0, nullptr);
    const DWORD plant_error = GetLastError();
    RevertToSelf();
    if (read != INVALID_HANDLE_VALUE) CloseHandle(read);
    if (planted != INVALID_HANDLE_VALUE) CloseHandle(planted);
    EXPECT_EQ(read, INVALID_HANDLE_VALUE) << "the second user opened setup.exe";
    EXPECT_EQ(read_error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(planted, INVALID_HANDLE_VALUE) << "the second user put a file in the work directory";
    EXPECT_EQ(plant_error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  });
  CloseHandle(logged_on);
}

// A setup whose manifest asks for administrator rights cannot be started by a bootstrapper that
// runs without elevation: Windows refuses with error 740 and the run ends with 124, its run log
// saying why. Started elevated (where this user can be), the same bootstrapper runs it.
TEST_F(WindowsCheckTest, SetupThatAsksForAdministratorRightsFailsUnelevatedWith124And740) {
  SKIP_UNDER_WINE(kElevationRequired);
  Install(kAdministratorImage);
  const std::wstring log = root_ + L"administrator.log";
  Outcome outcome;
  {
    ScopedVariable log_variable(L"SORREL_BOOTSTRAP_LOG", log);
    outcome = Run(Quoted(bootstrapper_));
  }
  EXPECT_EQ(outcome.exit_code, static_cast<DWORD>(EXIT_SETUP_LAUNCH_FAILED));
  EXPECT_FALSE(outcome.record.has_value()) << "setup ran";
  const std::string text = ReadWholeFile(log).value_or("");
  EXPECT_NE(text.find("end: exit code 124 EXIT_SETUP_LAUNCH_FAILED, Windows error 740"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(the setup asks for administrator rights: start the bootstrapper "
                      "elevated)"),
            std::string::npos)
      << text;
  EXPECT_EQ(ListDirectory(run_), OnlyTheBootstrapper());
  if (token_elevation::OwnType() == TokenElevationTypeFull) {
    const std::wstring record = records_ + L"elevated.txt";
    ScopedVariable record_variable(kRecordVariable, record);
    const e2e::RunResult elevated =
        e2e::RunAndWait(bootstrapper_, Quoted(bootstrapper_), cwd_, /*elevated=*/true);
    ASSERT_TRUE(elevated.started) << elevated.launch_error;
    EXPECT_EQ(elevated.exit_code, 0u);
    EXPECT_TRUE(ReadRecord(record).has_value()) << "setup did not run elevated";
  }
}

// A whole run from a folder on an SMB share (--network-share, for instance a share of a folder
// of this machine as \\localhost\share), where the server applies the work directory's
// descriptor as its own: the run writes into the directory it made, setup runs there, and
// nothing is left. The CI runs this case as the runner's user and as LocalSystem, whom the server
// knows as another account.
TEST_F(WindowsCheckTest, RunFromANetworkShareWritesIntoItsWorkDirectory) {
  SKIP_UNDER_WINE(kNetworkShares);
  const std::optional<std::wstring> share = Variable(kNetworkShareVariable);
  if (!share) {
    SKIP_WITHOUT_WINDOWS_SETUP(
        "no network share given: run the suite runner with --network-share "
        "\\\\server\\share\\folder for a folder it may write");
  }
  std::wstring folder = *share;
  if (folder.back() != L'\\') folder += L'\\';
  folder += L"sorrel_share_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(GetTickCount64()) + L"\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  bootstrapper_ = folder + kBootstrapperFile;
  Install(kCabinetImage);
  RunHeld(folder, [](HANDLE) {});
  const std::optional<std::wstring> dacl = ReadRecord(DaclRecordPath());
  if (dacl) RecordProperty("work_dir_dacl", ToUtf8(*dacl));
  EXPECT_EQ(ListDirectory(folder), OnlyTheBootstrapper());
  EXPECT_TRUE(RemoveTree(folder));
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

// A program that holds an oplock on the log that the run's open must break, and never
// acknowledges the break: the run does not wait for it, writes no log and ends as it would
// without one. The oplock is read, write and handle caching (granted only to the one handle open
// on the file): a break of its write caching is what an open waits for, unless, as the run's
// does, it asks to complete at once, which Windows then reports as an oplock break in progress.
// (A read-handle oplock would not do: Windows breaks it on the open without making the open wait,
// and the log would be written.)
TEST_F(WindowsCheckTest, RunLogUnderAnOplockIsSkippedWithoutWaiting) {
  SKIP_UNDER_WINE(kOplocks);
  const std::wstring log = root_ + L"held.log";
  const HANDLE holder =
      CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
  REQUEST_OPLOCK_INPUT_BUFFER request = {
      REQUEST_OPLOCK_CURRENT_VERSION, sizeof(request),
      OPLOCK_LEVEL_CACHE_READ | OPLOCK_LEVEL_CACHE_WRITE | OPLOCK_LEVEL_CACHE_HANDLE,
      REQUEST_OPLOCK_INPUT_FLAG_REQUEST};
  REQUEST_OPLOCK_OUTPUT_BUFFER granted = {REQUEST_OPLOCK_CURRENT_VERSION, sizeof(granted)};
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
  // The run's open did conflict: the break was reported, and it asks for an acknowledgement.
  const bool broken = WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0;
  EXPECT_TRUE(broken) << "the oplock was not broken";
  DWORD returned_bytes = 0;
  if (broken) {
    EXPECT_TRUE(GetOverlappedResult(holder, &overlapped, &returned_bytes, FALSE)) << GetLastError();
    RecordProperty("oplock_break_new_level", static_cast<int>(granted.NewOplockLevel));
    EXPECT_NE(granted.Flags & REQUEST_OPLOCK_OUTPUT_FLAG_ACK_REQUIRED, 0u)
        << "the break needs no acknowledgement, so no open would wait for it";
  }
  // Lets a run that waited go on, so that it ends before the test does.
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
