// UpdateSetupFromPatch with the previous-version fixture registered in the real registry: the
// command line it receives, the outcomes it passes back and the fate of the patch file.
#include "setup/setup_patch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/held_files.h"
#include "testing/bounded_text.h"
#include "testing/child_records.h"
#include "testing/files.h"
#include "testing/import_hook.h"
#include "testing/platform.h"
#include "testing/product_key.h"
#include "testing/program_directory.h"
#include "testing/scoped_variable.h"
#include "testing/scratch_directory.h"
#include "testing/token_elevation.h"

namespace {

constexpr wchar_t kPreviousVersion[] = L"5.1.2";
constexpr char kNewSetupBytes[] = "MZ stands in for the new setup's bytes";

class UpdateSetupFromPatchTest : public ::testing::Test {
 protected:
  // The code under test runs as in an unelevated run, whatever this process's token is.
  token_elevation::ScopedElevationType unelevated_{TokenElevationTypeLimited};
  void SetUp() override {
    ASSERT_TRUE(DeleteProductKeys());
    ASSERT_TRUE(temp_.IsCreated());
    record_ = temp_.Track(L"record.bin");
    // The previous version's setup lives in a folder whose name holds the version.
    temp_.Track(L"Larkspur 5.1.2", true);
    previous_setup_ = temp_.Track(L"Larkspur 5.1.2\\setup.exe");
    ASSERT_TRUE(CreateDirectoryW((temp_.Path() + L"Larkspur 5.1.2").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(BesideProgram(L"previous_version_setup.exe").c_str(),
                          previous_setup_.c_str(), TRUE));
    // The work directory with the patch, as the unpack stage leaves it.
    temp_.Track(L"TQ_1A2B3.tmp", true);
    ASSERT_TRUE(CreateDirectoryW((temp_.Path() + L"TQ_1A2B3.tmp").c_str(), nullptr));
    patch_ = temp_.Track(L"TQ_1A2B3.tmp\\setup patch");
    new_setup_ = temp_.Track(L"TQ_1A2B3.tmp\\setup.exe");
    ASSERT_TRUE(WriteWholeFile(patch_, std::string("SORRELPATCH1") + kNewSetupBytes));
  }

  void TearDown() override {
    holds_.ReleaseFiles();
    EXPECT_TRUE(temp_.Remove());
    EXPECT_TRUE(DeleteProductKeys());
  }

  void Register(const std::wstring& value) {
    ASSERT_EQ(SetProductValue(HKEY_CURRENT_USER, KEY_WOW64_32KEY, value), ERROR_SUCCESS);
  }

  RunOutcome Run(const wchar_t* raw, const wchar_t* previous_version = kPreviousVersion,
                 bool system_level = false) {
    InstallerSettings settings;
    settings.command_line = raw;
    settings.previous_version = previous_version;
    settings.system_level = system_level;
    BoundedString<260> setup_path;
    BoundedString<260> new_setup_path;
    EXPECT_TRUE(Fill(setup_path, patch_));
    EXPECT_TRUE(Fill(new_setup_path, new_setup_));
    ScopedVariable record(kPatcherRecordVariable, record_);
    // Held as the unpack stage leaves it: the patch must still be readable by the previous
    // version's setup, and deletable once it has been started.
    static_cast<void>(HoldFile(patch_.c_str(), holds_.setup));
    SetLastError(0xDEADBEEF);
    return UpdateSetupFromPatch(settings, setup_path, new_setup_path, holds_);
  }

  // The previous version's setup's command line before the own arguments, written out
  // independently of the code under test.
  std::wstring ExpectedSwitches(const std::wstring& previous_setup) const {
    return L"\"" + previous_setup + L"\" --update-setup-exe=\"" + patch_ +
           L"\" --new-setup-exe=\"" + new_setup_ + L"\"";
  }

  ScratchDirectory temp_{L"setup"};
  std::wstring record_;
  std::wstring previous_setup_;
  std::wstring patch_;
  std::wstring new_setup_;
  RunHolds holds_;  // setup: the patch going in; what the step left held coming out
};

struct RawRow {
  const char* name;
  std::wstring raw;
  std::wstring tail;
};

TEST_F(UpdateSetupFromPatchTest, PreviousSetupBuildsTheNewSetup) {
  const RawRow rows[] = {
      {"no own arguments", L"\"C:\\boot dir\\boot.exe\"", L""},
      {"own arguments follow the new setup switch", L"\"C:\\boot dir\\boot.exe\" --system-level /q",
       L" --system-level /q"},
      {"text right behind the quoted program name", L"\"C:\\boot.exe\"--x", L" --x"},
      {"TAB and spaces kept", L"boot.exe\t a  b", L"\t a  b"},
  };
  for (const RawRow& row : rows) {
    SCOPED_TRACE(row.name);
    Register(L"\"" + previous_setup_ + L"\"");  // quoted in the registry, as installers do
    ASSERT_TRUE(WriteWholeFile(patch_, std::string("SORRELPATCH1") + kNewSetupBytes));
    const RunOutcome outcome = Run(row.raw.c_str());
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(outcome.windows_error, 0u);
    EXPECT_EQ(ReadRecord(record_), ExpectedSwitches(previous_setup_) + row.tail);
    EXPECT_EQ(ReadWholeFile(new_setup_), std::string(kNewSetupBytes));
    // The hold let the previous version's setup read the patch, and went when it had started;
    // the new setup is held in its place, so that nobody can write it before setup starts.
    EXPECT_FALSE(PathExists(patch_)) << "the patch is deleted";
    EXPECT_FALSE(DeleteFileW(new_setup_.c_str())) << "the new setup is held";
    const HANDLE writer = CreateFileW(new_setup_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "the new setup is held";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    holds_.setup.Reset();
    DeleteFileW(new_setup_.c_str());
  }
}

TEST_F(UpdateSetupFromPatchTest, UnquotedRegistryValueGivesTheSameCommandLine) {
  Register(previous_setup_);
  const RunOutcome outcome = Run(L"boot.exe");
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(ReadRecord(record_), ExpectedSwitches(previous_setup_));
}

struct OutcomeRow {
  const char* name;
  const wchar_t* exit_code_choice;  // FIXTURE_PATCHER_EXIT_CODE, or null
  bool skip_write;
  uint32_t exit_code;
  uint32_t windows_error;
  bool new_setup_written;
};

TEST_F(UpdateSetupFromPatchTest, PreviousSetupExitCodePassesThroughAndThePatchGoes) {
  const OutcomeRow rows[] = {
      {"ends with 3 after writing", L"3", false, 3, 0, true},
      {"ends with a code above 255", L"0x12345678", false, 0x12345678, 0, true},
      // What setup's start would report; nothing can be put in its place in between.
      {"ends with 0 without writing", nullptr, true, EXIT_SETUP_FILE_NOT_FOUND,
       ERROR_FILE_NOT_FOUND, false},
      {"ends with 5 without writing", L"5", true, 5, 0, false},
  };
  for (const OutcomeRow& row : rows) {
    SCOPED_TRACE(row.name);
    Register(L"\"" + previous_setup_ + L"\"");
    ASSERT_TRUE(WriteWholeFile(patch_, std::string("SORRELPATCH1") + kNewSetupBytes));
    std::optional<ScopedVariable> exit_code;
    if (row.exit_code_choice) exit_code.emplace(L"FIXTURE_PATCHER_EXIT_CODE", row.exit_code_choice);
    std::optional<ScopedVariable> skip;
    if (row.skip_write) skip.emplace(L"FIXTURE_PATCHER_SKIP_WRITE", L"1");
    const RunOutcome outcome = Run(L"boot.exe");
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.windows_error, row.windows_error);
    EXPECT_FALSE(PathExists(patch_)) << "the patch is deleted";
    EXPECT_EQ(PathExists(new_setup_), row.new_setup_written);
    // Setup is not started after these, so nothing is held: not the patch, not a new setup.
    EXPECT_FALSE(holds_.setup);
    DeleteFileW(new_setup_.c_str());
  }
}

struct LaunchFailureRow {
  const char* name;
  std::wstring registered;
  uint32_t exit_code;
  uint32_t windows_error;
};

TEST_F(UpdateSetupFromPatchTest, PreviousSetupThatCannotStart) {
  const std::wstring not_a_program = temp_.Track(L"Larkspur 5.1.2\\text.exe");
  ASSERT_TRUE(WriteWholeFile(not_a_program, "plain text\r\n"));
  const LaunchFailureRow rows[] = {
      {"registered file missing", temp_.Path() + L"Larkspur 5.1.2\\gone.exe",
       EXIT_PATCHER_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {"registered directory missing", temp_.Path() + L"Larkspur 5.1.2 gone\\setup.exe",
       EXIT_PATCHER_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {"registered file not an executable", not_a_program, EXIT_PATCHER_LAUNCH_FAILED,
       ERROR_BAD_EXE_FORMAT},
  };
  for (const LaunchFailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    Register(L"\"" + row.registered + L"\"");
    ASSERT_TRUE(WriteWholeFile(patch_, std::string("SORRELPATCH1") + kNewSetupBytes));
    const RunOutcome outcome = Run(L"boot.exe");
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.windows_error, row.windows_error);
    EXPECT_FALSE(PathExists(patch_)) << "the patch is deleted";
    EXPECT_FALSE(holds_.setup);
    EXPECT_FALSE(PathExists(record_)) << "nothing ran";
  }
}

TEST_F(UpdateSetupFromPatchTest, FailedLookupStartsNothingAndKeepsThePatch) {
  // No product key at all.
  RunOutcome outcome = Run(L"boot.exe");
  EXPECT_EQ(outcome.exit_code, EXIT_PRODUCT_KEY_FAILED);
  EXPECT_EQ(outcome.windows_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(PathExists(patch_));
  EXPECT_TRUE(holds_.setup) << "the patch stays held for the cleanup to let go";
  EXPECT_FALSE(PathExists(record_));

  // A registered setup of another version.
  Register(L"\"" + previous_setup_ + L"\"");
  outcome = Run(L"boot.exe", L"5.1.3");
  EXPECT_EQ(outcome.exit_code, EXIT_PREVIOUS_SETUP_MISMATCH);
  EXPECT_EQ(outcome.windows_error, 0u);
  EXPECT_TRUE(PathExists(patch_));
  EXPECT_FALSE(PathExists(record_));
  EXPECT_FALSE(PathExists(new_setup_));
}

// Own arguments that do not fit behind the switches start nothing, as on setup's own path; the
// patch stays, as after a failed lookup. At the limit they are carried whole.
TEST_F(UpdateSetupFromPatchTest, OwnArgumentsThatDoNotFitStartNothing) {
  const size_t room_units = 1039 - ExpectedSwitches(previous_setup_).size();
  const size_t own_units[] = {room_units, room_units + 1, 900};
  for (const size_t units : own_units) {
    SCOPED_TRACE(units);
    Register(L"\"" + previous_setup_ + L"\"");
    DeleteFileW(record_.c_str());
    holds_.setup.Reset();
    DeleteFileW(new_setup_.c_str());
    ASSERT_TRUE(WriteWholeFile(patch_, std::string("SORRELPATCH1") + kNewSetupBytes));
    const std::wstring own_arguments = L" " + std::wstring(units - 1, L'z');
    const RunOutcome outcome = Run((L"boot.exe" + own_arguments).c_str());
    EXPECT_EQ(outcome.windows_error, 0u);
    if (units == room_units) {
      EXPECT_EQ(outcome.exit_code, 0u);
      EXPECT_EQ(ReadRecord(record_), ExpectedSwitches(previous_setup_) + own_arguments);
      continue;
    }
    EXPECT_EQ(outcome.exit_code, EXIT_COMMAND_TOO_LONG);
    EXPECT_FALSE(PathExists(record_)) << "nothing ran";
    EXPECT_TRUE(PathExists(patch_));
    EXPECT_TRUE(holds_.setup) << "the patch stays held for the cleanup to let go";
    EXPECT_FALSE(PathExists(new_setup_));
  }
}

TEST_F(UpdateSetupFromPatchTest, SystemLevelRunsTheMachineWideSetup) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  Register(temp_.Path() + L"per-user 5.1.2\\setup.exe");  // would give 120 if it were used
  ASSERT_EQ(SetProductValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, previous_setup_), ERROR_SUCCESS);
  const RunOutcome outcome = Run(L"boot.exe --system-level", kPreviousVersion, true);
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(ReadRecord(record_), ExpectedSwitches(previous_setup_) + L" --system-level");
}

// The new setup is held the moment the previous version's setup has ended, before the patch is
// deleted. A handle left open on it (a helper that the previous version's setup started, say)
// makes the hold fail: the step ends with its own code and the hold's error, and the new setup is
// never started.
struct AfterThePatcher {
  std::wstring new_setup;
  std::wstring patch;
  bool leave_writer_open = false;
  HANDLE left_open = INVALID_HANDLE_VALUE;
  bool held_at_patch_deletion = false;
  int waits = 0;
};
AfterThePatcher* after_the_patcher = nullptr;
decltype(&::WaitForSingleObject) original_wait = nullptr;
decltype(&::CreateFileW) original_create_file = nullptr;

DWORD WINAPI WaitThenLeaveAWriterOpen(HANDLE object, DWORD milliseconds) {
  const DWORD result = original_wait(object, milliseconds);
  if (after_the_patcher->waits++ == 0 && after_the_patcher->leave_writer_open) {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    after_the_patcher->left_open =
        original_create_file(after_the_patcher->new_setup.c_str(), GENERIC_WRITE, kShareAll,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return result;
}

HANDLE WINAPI CreateFileLookingAtTheNewSetup(LPCWSTR path, DWORD access, DWORD share,
                                             LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                             DWORD flags, HANDLE template_file) {
  if (after_the_patcher->patch == path && (access & DELETE) != 0) {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE writer =
        original_create_file(after_the_patcher->new_setup.c_str(), GENERIC_WRITE, kShareAll,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    after_the_patcher->held_at_patch_deletion =
        writer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
  }
  return original_create_file(path, access, share, security, disposition, flags, template_file);
}

TEST_F(UpdateSetupFromPatchTest, TheNewSetupIsHeldAsSoonAsThePreviousSetupHasEnded) {
  struct Row {
    const char* name;
    bool leave_writer_open;
    uint32_t exit_code;
    uint32_t windows_error;
  };
  const Row rows[] = {
      {"nothing left open", false, 0, 0},
      {"a writer left open", true, EXIT_NEW_SETUP_HOLD_FAILED, ERROR_SHARING_VIOLATION},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Register(L"\"" + previous_setup_ + L"\"");
    ASSERT_TRUE(WriteWholeFile(patch_, std::string("SORRELPATCH1") + kNewSetupBytes));
    AfterThePatcher seen{new_setup_, patch_, row.leave_writer_open};
    RunOutcome outcome;
    {
      ImportHook wait_hook("kernel32.dll", "WaitForSingleObject", &WaitThenLeaveAWriterOpen);
      ImportHook create_hook("kernel32.dll", "CreateFileW", &CreateFileLookingAtTheNewSetup);
      ASSERT_TRUE(wait_hook.IsInstalled());
      ASSERT_TRUE(create_hook.IsInstalled());
      original_wait = wait_hook.Original<decltype(&::WaitForSingleObject)>();
      original_create_file = create_hook.Original<decltype(&::CreateFileW)>();
      after_the_patcher = &seen;
      outcome = Run(L"boot.exe");
      after_the_patcher = nullptr;
    }
    if (seen.left_open != INVALID_HANDLE_VALUE) CloseHandle(seen.left_open);
    EXPECT_EQ(seen.waits, 1);
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.windows_error, row.windows_error);
    EXPECT_EQ(static_cast<bool>(holds_.setup), row.exit_code == 0);
    EXPECT_EQ(seen.held_at_patch_deletion, row.exit_code == 0);
    EXPECT_FALSE(PathExists(patch_)) << "the patch is deleted";
    holds_.ReleaseFiles();
    EXPECT_TRUE(DeleteFileW(new_setup_.c_str()));
  }
}

// A registered path that is not absolute is never started, whatever the current directory
// holds: here the previous version's setup itself, where each such path would find it.
TEST_F(UpdateSetupFromPatchTest, ARelativeRegisteredPathStartsNothing) {
  const std::wstring folder = temp_.Path();  // the current directory below
  ASSERT_GE(folder.size(), 3u);
  ASSERT_EQ(folder[1], L':');
  struct Row {
    const char* name;
    std::wstring registered;
  };
  const Row rows[] = {
      {"relative", L"Larkspur 5.1.2\\setup.exe"},
      {"root-relative", folder.substr(2) + L"Larkspur 5.1.2\\setup.exe"},
      {"drive-relative", folder.substr(0, 2) + L"Larkspur 5.1.2\\setup.exe"},
      {"with a \"..\" component", folder + L"elsewhere\\..\\Larkspur 5.1.2\\setup.exe"},
  };
  wchar_t previous_directory[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous_directory), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Register(row.registered);
    const RunOutcome outcome = Run(L"boot.exe");
    EXPECT_EQ(outcome.exit_code, EXIT_PRODUCT_KEY_FAILED);
    EXPECT_EQ(outcome.windows_error, static_cast<uint32_t>(ERROR_BAD_PATHNAME));
    EXPECT_FALSE(PathExists(record_)) << "the planted program ran";
    EXPECT_TRUE(PathExists(patch_)) << "the patch stays, as after any failed lookup";
    DeleteFileW(record_.c_str());
    DeleteFileW(new_setup_.c_str());
  }
  EXPECT_TRUE(SetCurrentDirectoryW(previous_directory));
}

}  // namespace
