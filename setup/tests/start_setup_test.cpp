// StartSetup and LaunchAndWait with a real child: the command line as setup receives it, every
// argument of the CreateProcessW call, the handles setup does not inherit, the exit codes it
// passes back, and the launch failures.
#include "setup/start_setup.h"

#include <gtest/gtest.h>

#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "base/held_files.h"
#include "testing/bounded_text.h"
#include "testing/child_records.h"
#include "testing/children/child_support.h"
#include "testing/files.h"
#include "testing/import_hook.h"
#include "testing/program_directory.h"
#include "testing/scoped_variable.h"
#include "testing/scratch_directory.h"

namespace {

class StartSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.IsCreated());
    record_ = temp_.Track(L"record.bin");
    // A real archive, so that whether it is held can be seen.
    archive_ = temp_.Track(L"payload archive.7z");
    ASSERT_TRUE(WriteWholeFile(archive_, "7z stand-in"));
    child_ = BesideProgram(L"recording_child.exe");
    ASSERT_TRUE(PathExists(child_));
  }
  void TearDown() override { EXPECT_TRUE(temp_.Remove()); }

  // Runs StartSetup with the recording child (or setup_path) and the archive (or archive_path)
  // and returns its outcome; the child's command line is then in Recorded(). work_dir_protected
  // is what the work directory's creation reported.
  RunOutcome Run(const wchar_t* raw, const wchar_t* previous_version, bool archive_is_packed,
                 const std::wstring& setup_path, const std::wstring& archive_path = std::wstring(),
                 bool work_dir_protected = false) {
    const std::wstring archive_file = archive_path.empty() ? archive_ : archive_path;
    InstallerSettings settings;
    settings.command_line = raw;
    settings.previous_version = previous_version;
    BoundedString<260> setup;
    BoundedString<260> archive;
    EXPECT_TRUE(Fill(setup, setup_path));
    EXPECT_TRUE(Fill(archive, archive_file));
    ScopedVariable record(kRecordVariable, record_);
    // Held as the unpack stage leaves them, where they exist: setup starts all the same, and its
    // hold is let go by then; the archive's only where the work directory is protected.
    RunHolds holds;
    holds.work_dir_protected = work_dir_protected;
    const bool archive_held = HoldFile(archive_file.c_str(), holds.archive);
    static_cast<void>(HoldFile(setup_path.c_str(), holds.setup));
    const RunOutcome outcome = StartSetup(settings, archive, setup, archive_is_packed, holds);
    if (outcome.exit_code != EXIT_COMMAND_TOO_LONG) {
      EXPECT_EQ(static_cast<bool>(holds.archive), archive_held && !work_dir_protected);
      EXPECT_FALSE(holds.setup);
    }
    return outcome;
  }

  std::optional<std::wstring> Recorded() const { return ReadRecord(record_); }

  // The fixed part that StartSetup builds, written out independently.
  std::wstring FixedPart(const std::wstring& setup_path, bool archive_is_packed,
                         const wchar_t* previous_version,
                         const std::wstring& archive_path = std::wstring()) const {
    std::wstring text = L"\"" + setup_path + L"\" --" +
                        (archive_is_packed ? L"install-archive" : L"uncompressed-archive") +
                        L"=\"" + (archive_path.empty() ? archive_ : archive_path) + L"\"";
    if (previous_version != nullptr) {
      text += L" --previous-version=\"" + std::wstring(previous_version) + L"\"";
    }
    return text;
  }

  ScratchDirectory temp_{L"setup"};
  std::wstring record_;
  std::wstring archive_;
  std::wstring child_;
};

struct RawRow {
  const char* name;
  std::wstring raw;   // the bootstrapper's command line
  std::wstring tail;  // what setup receives behind its switches
};

TEST_F(StartSetupTest, SetupReceivesItsSwitchesAndTheOwnArguments) {
  const RawRow rows[] = {
      {"empty raw command line", L"", L""},
      {"quoted program name alone", L"\"C:\\boot dir\\boot.exe\"", L""},
      {"unquoted program name alone", L"C:\\boot\\boot.exe", L""},
      {"quoted program name and arguments", L"\"C:\\boot dir\\boot.exe\" --system-level /q",
       L" --system-level /q"},
      {"quoted program name directly followed by text", L"\"C:\\boot.exe\"--x=\"a b\"",
       L" --x=\"a b\""},
      {"missing closing quote carries nothing", L"\"C:\\boot dir\\boot.exe --x", L""},
      {"TAB after an unquoted name", L"boot.exe\t--x", L"\t--x"},
      {"several spaces kept", L"boot.exe    a   b", L"    a   b"},
      {"line feed inside an unquoted name", L"boot\n.exe --x", L" --x"},
      {"arguments with quotes and backslashes unchanged", L"boot.exe \"C:\\a b\\\\\" \\\"x",
       L" \"C:\\a b\\\\\" \\\"x"},
  };
  for (const RawRow& row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(0xDEADBEEF);
    const RunOutcome outcome = Run(row.raw.c_str(), nullptr, false, child_);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(outcome.windows_error, 0u);
    EXPECT_EQ(Recorded(), FixedPart(child_, false, nullptr) + row.tail);
  }
}

struct FitRow {
  const char* name;
  size_t own_units;  // the own arguments behind the program name, their leading space included
  bool started;
};

// Own arguments go whole behind the switches or setup is not started: a setup started without
// them would run as the caller did not ask (an administrator's /S lost, setup interactive).
TEST_F(StartSetupTest, OwnArgumentsThatDoNotFitStartNothing) {
  const size_t room_units = 1039 - FixedPart(child_, false, nullptr).size();
  const FitRow rows[] = {
      {"own arguments end exactly at 1039 units", room_units, true},
      {"own arguments one unit over", room_units + 1, false},
      {"own arguments alone longer than the command line", 1100, false},
  };
  for (const FitRow& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteFileW(record_.c_str());
    const std::wstring own_arguments = L" " + std::wstring(row.own_units - 1, L'x');
    SetLastError(0xDEADBEEF);
    const RunOutcome outcome = Run((L"boot.exe" + own_arguments).c_str(), nullptr, false, child_);
    if (row.started) {
      EXPECT_EQ(outcome.exit_code, 0u);
      EXPECT_EQ(Recorded(), FixedPart(child_, false, nullptr) + own_arguments);
    } else {
      EXPECT_EQ(outcome.exit_code, EXIT_COMMAND_TOO_LONG);
      EXPECT_FALSE(Recorded().has_value()) << "setup must not be started";
    }
    EXPECT_EQ(outcome.windows_error, 0u);
  }
}

struct SwitchRow {
  const char* name;
  bool archive_is_packed;
  const wchar_t* previous_version;
};

TEST_F(StartSetupTest, ArchiveSwitchAndPreviousVersionSwitch) {
  // The last row shows that quotes and backslashes are not escaped: setup receives
  // --previous-version="4.2 "beta" \" exactly so.
  const SwitchRow rows[] = {
      {"plain archive, no previous version", false, nullptr},
      {"packed archive, no previous version", true, nullptr},
      {"packed archive, empty previous version", true, L""},
      {"plain archive, previous version", false, L"4.2.0.17"},
      {"previous version text goes in unchanged", true, L"4.2 \"beta\" \\"},
  };
  for (const SwitchRow& row : rows) {
    SCOPED_TRACE(row.name);
    const RunOutcome outcome =
        Run(L"\"boot.exe\" --system-level", row.previous_version, row.archive_is_packed, child_);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(Recorded(),
              FixedPart(child_, row.archive_is_packed, row.previous_version) + L" --system-level");
  }
}

struct BoundaryRow {
  const char* name;
  bool archive_is_packed;
  // 0 stands for a null previous version, not for an empty one.
  size_t previous_version_units;
  bool started;
};

// With setup and archive paths of 259 units each, the switches take 546 units ("uncompressed-
// archive") or 541 ("install-archive"), and the previous-version switch 22 more than its text.
TEST_F(StartSetupTest, FixedPartOf1039UnitsStartsSetupAnd1040DoNot) {
  const std::wstring base = temp_.Path();
  const size_t name_units = 259 - base.size() - 4;
  const std::wstring long_setup = temp_.Track(std::wstring(name_units, L's') + L".exe");
  ASSERT_EQ(long_setup.size(), 259u);
  ASSERT_TRUE(CopyFileW(child_.c_str(), long_setup.c_str(), TRUE));
  const std::wstring long_archive = L"C:\\" + std::wstring(252, L'a') + L".cab";
  ASSERT_EQ(long_archive.size(), 259u);

  const BoundaryRow rows[] = {
      {"uncompressed, no previous version: 546 units", false, 0, true},
      {"uncompressed, 471-unit previous version: 1039 units", false, 471, true},
      {"uncompressed, 472-unit previous version: 1040 units", false, 472, false},
      {"install, 476-unit previous version: 1039 units", true, 476, true},
      {"install, 477-unit previous version: 1040 units", true, 477, false},
  };
  for (const BoundaryRow& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteFileW(record_.c_str());
    const std::wstring version(row.previous_version_units, L'7');
    const wchar_t* previous_version = row.previous_version_units > 0 ? version.c_str() : nullptr;
    const RunOutcome outcome =
        Run(L"boot.exe", previous_version, row.archive_is_packed, long_setup, long_archive);
    const std::wstring fixed =
        FixedPart(long_setup, row.archive_is_packed, previous_version, long_archive);
    if (row.started) {
      EXPECT_EQ(outcome.exit_code, 0u);
      EXPECT_EQ(outcome.windows_error, 0u);
      EXPECT_EQ(Recorded(), fixed);
    } else {
      EXPECT_EQ(fixed.size(), 1040u);
      EXPECT_EQ(outcome.exit_code, EXIT_COMMAND_TOO_LONG);
      EXPECT_EQ(outcome.windows_error, 0u);
      EXPECT_FALSE(Recorded().has_value()) << "setup must not be started";
    }
  }
}

struct ExitRow {
  const char* name;
  // One variable makes the child exit with the value, the other makes it end with an unhandled
  // exception of that status.
  const wchar_t* variable;
  std::wstring value;
  uint32_t expected_exit_code;
};

TEST_F(StartSetupTest, ChildExitCodePassesThroughUnchanged) {
  // Codes are compared as full 32-bit values, so 0x12345678 must not shrink to its low byte, 0x78.
  const ExitRow rows[] = {
      {"exit code 0", L"FIXTURE_CHILD_EXIT_CODE", L"0", 0},
      {"exit code 3", L"FIXTURE_CHILD_EXIT_CODE", L"3", 3},
      {"a code of the bootstrapper's own", L"FIXTURE_CHILD_EXIT_CODE", L"112", 112},
      {"a code above 255", L"FIXTURE_CHILD_EXIT_CODE", L"0x12345678", 0x12345678},
      {"the largest code", L"FIXTURE_CHILD_EXIT_CODE", L"0xFFFFFFFF", 0xFFFFFFFF},
      // The process ends with the exception status; Wine reports it as Windows does.
      {"unhandled software exception", L"FIXTURE_CHILD_EXCEPTION", L"0xE0434F4D", 0xE0434F4D},
      {"unhandled access violation status", L"FIXTURE_CHILD_EXCEPTION", L"0xC0000005", 0xC0000005},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteFileW(record_.c_str());
    ScopedVariable choice(row.variable, row.value);
    SetLastError(0xDEADBEEF);
    const RunOutcome outcome = Run(L"boot.exe", nullptr, true, child_);
    EXPECT_EQ(outcome.exit_code, row.expected_exit_code);
    EXPECT_EQ(outcome.windows_error, 0u);
    // Exit code 0 or 112 alone would not show whether the child or the bootstrapper produced it;
    // the record does.
    EXPECT_TRUE(Recorded().has_value()) << "the child ran";
  }
}

struct FailureRow {
  const char* name;
  std::wstring setup_path;
  uint32_t exit_code;
  uint32_t windows_error;
};

TEST_F(StartSetupTest, SetupThatCannotStart) {
  temp_.Track(L"missing dir", true);  // never created; listed so that nothing is left behind
  const std::wstring not_a_program = temp_.Track(L"not a program.exe");
  ASSERT_TRUE(WriteWholeFile(not_a_program, "this is text, not an executable\r\n"));
  // A missing file and a missing directory have exit codes of their own, while a file that exists
  // but is no program gives EXIT_SETUP_LAUNCH_FAILED. In all three, windows_error keeps the error
  // of the refused launch.
  const FailureRow rows[] = {
      {"missing file", temp_.Path() + L"setup.exe", EXIT_SETUP_FILE_NOT_FOUND,
       ERROR_FILE_NOT_FOUND},
      {"missing directory", temp_.Path() + L"missing dir\\setup.exe", EXIT_SETUP_PATH_NOT_FOUND,
       ERROR_PATH_NOT_FOUND},
      {"a file that is not an executable", not_a_program, EXIT_SETUP_LAUNCH_FAILED,
       ERROR_BAD_EXE_FORMAT},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    const RunOutcome outcome = Run(L"boot.exe --x", nullptr, false, row.setup_path);
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.windows_error, row.windows_error);
    // No row here starts a child, so no record has to be deleted between rows.
    EXPECT_FALSE(Recorded().has_value());
  }
}

// One CreateProcessW call as the code under test made it.
struct ProcessCall {
  std::wstring application;
  std::wstring command_line;
  // For these pointer arguments only null or not null is kept, because what they point to may be
  // gone once the call returns.
  bool has_process_attributes = false;
  bool has_thread_attributes = false;
  BOOL inherit_handles = TRUE;
  DWORD creation_flags = 0;
  bool has_environment = false;
  bool has_current_directory = false;
  STARTUPINFOW startup = {};
  bool has_process_information = false;
};
// Globals, because the hook must have CreateProcessW's signature and has no parameter that leads
// to the test. original_create_process must be set before the first hooked call, which uses it
// without a null check.
std::vector<ProcessCall> recorded_processes;
decltype(&::CreateProcessW) original_create_process = nullptr;

BOOL WINAPI RecordingCreateProcessW(LPCWSTR application, LPWSTR command_line,
                                    LPSECURITY_ATTRIBUTES process_attributes,
                                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                    DWORD creation_flags, LPVOID environment,
                                    LPCWSTR current_directory, LPSTARTUPINFOW startup,
                                    LPPROCESS_INFORMATION process_information) {
  // The arguments are copied before the real call, since CreateProcessW may write to the command
  // line buffer.
  ProcessCall call;
  call.application = application != nullptr ? application : L"<null>";
  call.command_line = command_line != nullptr ? command_line : L"<null>";
  call.has_process_attributes = process_attributes != nullptr;
  call.has_thread_attributes = thread_attributes != nullptr;
  call.inherit_handles = inherit_handles;
  call.creation_flags = creation_flags;
  call.has_environment = environment != nullptr;
  call.has_current_directory = current_directory != nullptr;
  if (startup != nullptr) call.startup = *startup;
  call.has_process_information = process_information != nullptr;
  recorded_processes.push_back(call);
  // The real call follows so that the child runs and its exit code comes back through StartSetup.
  return original_create_process(application, command_line, process_attributes, thread_attributes,
                                 inherit_handles, creation_flags, environment, current_directory,
                                 startup, process_information);
}

// Setup is started with its path as the application, its command line, no window, no handles of
// the bootstrapper, and the bootstrapper's own environment, current directory and default
// start-up record: every argument of the one CreateProcessW call.
TEST_F(StartSetupTest, StartsSetupWithoutAWindowAndWithoutTheBootstrappersHandles) {
  // The list outlives a test, so calls from an earlier repetition in the same process would spoil
  // the count.
  recorded_processes.clear();
  RunOutcome outcome;
  {
    ImportHook hook("kernel32.dll", "CreateProcessW", &RecordingCreateProcessW);
    ASSERT_TRUE(hook.IsInstalled());
    original_create_process = hook.Original<decltype(&::CreateProcessW)>();
    outcome = Run(L"boot.exe --x", L"4.1", true, child_);
  }
  EXPECT_EQ(outcome.exit_code, 0u);
  ASSERT_EQ(recorded_processes.size(), 1u);
  const ProcessCall& call = recorded_processes[0];
  EXPECT_EQ(call.application, child_);
  EXPECT_EQ(call.command_line, FixedPart(child_, true, L"4.1") + L" --x");
  EXPECT_FALSE(call.has_process_attributes);
  EXPECT_FALSE(call.has_thread_attributes);
  EXPECT_EQ(call.inherit_handles, FALSE);
  EXPECT_EQ(call.creation_flags, static_cast<DWORD>(CREATE_NO_WINDOW));
  EXPECT_FALSE(call.has_environment);
  EXPECT_FALSE(call.has_current_directory);
  EXPECT_TRUE(call.has_process_information);
  STARTUPINFOW expected_startup = {};
  expected_startup.cb = sizeof(expected_startup);
  // The whole record is compared, so a flag, a show state or a standard handle set in it fails
  // here.
  EXPECT_EQ(memcmp(&call.startup, &expected_startup, sizeof(expected_startup)), 0)
      << "the start-up record is not the zeroed one with its size";
}

// A handle the bootstrapper could pass on, made inheritable here on purpose: setup does not get
// it. The control, a start of the same child that lets it inherit handles, shows that the child
// finds and uses such a handle (it releases the semaphore and says so in its exit code).
TEST_F(StartSetupTest, SetupInheritsNoHandle) {
  // The third member makes the handle inheritable. The semaphore starts at 0 of at most 10, so its
  // count shows how many releases were made.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  const HANDLE semaphore = CreateSemaphoreW(&inheritable, 0, 10, nullptr);
  ASSERT_NE(semaphore, nullptr) << GetLastError();
  // An inherited handle has the same value in the child, so the number is enough for the child to
  // try it. The variable stays set for both starts below.
  ScopedVariable probe(L"FIXTURE_CHILD_PROBE_HANDLE",
                       std::to_wstring(reinterpret_cast<uintptr_t>(semaphore)));
  // ReleaseSemaphore reports the count from before its own release, which is never -1, so a failed
  // call cannot pass for a count of 0.
  LONG count = -1;

  std::wstring command_line = L"\"" + child_ + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(child_.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
      << GetLastError();
  CloseHandle(process.hThread);
  DWORD control_exit_code = 0;
  // Without the wait, GetExitCodeProcess could give STILL_ACTIVE in place of the child's code.
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &control_exit_code);
  CloseHandle(process.hProcess);
  EXPECT_EQ(control_exit_code, fixture::kHandleInherited) << "the control found no handle";
  // The control's release took the count from 0 to 1, so this one reports 1 and leaves 2. The two
  // waits below bring it back to 0, which the check after Run depends on.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &count));
  EXPECT_EQ(count, 1) << "the control did not release the semaphore";
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_OBJECT_0));

  const RunOutcome outcome = Run(L"boot.exe", nullptr, true, child_);
  EXPECT_EQ(outcome.exit_code, 0u) << "setup held the bootstrapper's handle";
  // Reports 0 when setup left the semaphore alone; a release by setup would make it 1.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &count));
  EXPECT_EQ(count, 0) << "setup released the semaphore";
  CloseHandle(semaphore);
}

// Whether an open for writing from elsewhere, sharing everything, fails on account of a hold.
bool RefusesWriters(const std::wstring& path) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return OpenError(path, GENERIC_WRITE, kShareAll) == ERROR_SHARING_VIOLATION;
}

// What another process could do at the two moments that matter: when setup's process is created,
// and while setup runs (the bootstrapper waits for it).
struct HeldAtMoments {
  std::wstring setup_path;
  std::wstring archive_path;
  bool setup_held_at_creation = false;
  bool archive_held_at_creation = false;
  bool archive_held_while_running = false;
  int waits = 0;
};
HeldAtMoments* held_at_moments = nullptr;
decltype(&::WaitForSingleObject) original_wait = nullptr;

BOOL WINAPI CreateProcessLookingAtTheHolds(LPCWSTR application, LPWSTR command_line,
                                           LPSECURITY_ATTRIBUTES process_attributes,
                                           LPSECURITY_ATTRIBUTES thread_attributes,
                                           BOOL inherit_handles, DWORD creation_flags,
                                           LPVOID environment, LPCWSTR current_directory,
                                           LPSTARTUPINFOW startup,
                                           LPPROCESS_INFORMATION process_information) {
  held_at_moments->setup_held_at_creation = RefusesWriters(held_at_moments->setup_path);
  held_at_moments->archive_held_at_creation = RefusesWriters(held_at_moments->archive_path);
  return original_create_process(application, command_line, process_attributes, thread_attributes,
                                 inherit_handles, creation_flags, environment, current_directory,
                                 startup, process_information);
}

DWORD WINAPI WaitLookingAtTheArchive(HANDLE object, DWORD milliseconds) {
  if (held_at_moments->waits++ == 0) {
    held_at_moments->archive_held_while_running = RefusesWriters(held_at_moments->archive_path);
  }
  return original_wait(object, milliseconds);
}

// Setup and the archive are held up to the moment setup's process is created, so that nothing
// can be put in their place before it starts. Where the work directory's access-control list
// keeps others out, the archive is let go before, so that setup may open it as it likes;
// elsewhere it stays held, readable only, while setup runs.
TEST_F(StartSetupTest, HoldsAreInPlaceWhenSetupIsCreatedAndTheArchiveWhileItRuns) {
  // A copy of the child in the scratch folder, whose hold nobody else shares.
  const std::wstring setup = temp_.Track(L"setup.exe");
  ASSERT_TRUE(CopyFileW(child_.c_str(), setup.c_str(), TRUE)) << GetLastError();
  struct Row {
    const char* name;
    bool work_dir_protected;
    bool archive_held_at_creation;
    bool archive_held_while_running;
  };
  const Row rows[] = {
      {"volume without access-control lists", false, true, true},
      {"protected work directory", true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeldAtMoments seen{setup, archive_};
    RunOutcome outcome;
    {
      ImportHook create_hook("kernel32.dll", "CreateProcessW", &CreateProcessLookingAtTheHolds);
      ImportHook wait_hook("kernel32.dll", "WaitForSingleObject", &WaitLookingAtTheArchive);
      ASSERT_TRUE(create_hook.IsInstalled());
      ASSERT_TRUE(wait_hook.IsInstalled());
      original_create_process = create_hook.Original<decltype(&::CreateProcessW)>();
      original_wait = wait_hook.Original<decltype(&::WaitForSingleObject)>();
      held_at_moments = &seen;
      outcome = Run(L"boot.exe", nullptr, true, setup, archive_, row.work_dir_protected);
      held_at_moments = nullptr;
    }
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(seen.waits, 1);
    EXPECT_TRUE(seen.setup_held_at_creation);
    EXPECT_EQ(seen.archive_held_at_creation, row.archive_held_at_creation);
    EXPECT_EQ(seen.archive_held_while_running, row.archive_held_while_running);
    // Both held by nobody once the cleanup has let go.
    EXPECT_FALSE(RefusesWriters(setup));
    EXPECT_FALSE(RefusesWriters(archive_));
  }
}

}  // namespace
