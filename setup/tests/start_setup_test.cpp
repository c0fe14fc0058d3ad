// StartSetup and LaunchAndWait with a real child: the command line as setup receives it, the
// exit codes it passes back, and the launch failures.
#include "setup/start_setup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/bounded_text.h"
#include "testing/files.h"
#include "testing/program_directory.h"
#include "testing/scoped_variable.h"
#include "testing/scratch_directory.h"

namespace {

constexpr wchar_t kArchive[] = L"C:\\payload dir\\archive.7z";

class StartSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.IsCreated());
    record_ = temp_.Track(L"record.bin");
    child_ = BesideProgram(L"recording_child.exe");
    ASSERT_TRUE(PathExists(child_));
  }
  void TearDown() override { EXPECT_TRUE(temp_.Remove()); }

  // Runs StartSetup with the recording child (or setup_path) and returns its outcome; the
  // child's command line is then in Recorded().
  RunOutcome Run(const wchar_t* raw, const wchar_t* previous_version, bool archive_is_packed,
                 const std::wstring& setup_path, const std::wstring& archive_path = kArchive) {
    InstallerSettings settings;
    settings.command_line = raw;
    settings.previous_version = previous_version;
    BoundedString<260> setup;
    BoundedString<260> archive;
    EXPECT_TRUE(Fill(setup, setup_path));
    EXPECT_TRUE(Fill(archive, archive_path));
    ScopedVariable record(L"FIXTURE_CHILD_RECORD", record_);
    return StartSetup(settings, archive, setup, archive_is_packed);
  }

  std::optional<std::wstring> Recorded() const { return ReadRecord(record_); }

  // The fixed part that StartSetup builds, written out independently.
  static std::wstring FixedPart(const std::wstring& setup_path, bool archive_is_packed,
                                const wchar_t* previous_version,
                                const std::wstring& archive_path = kArchive) {
    std::wstring text = L"\"" + setup_path + L"\" --" +
                        (archive_is_packed ? L"install-archive" : L"uncompressed-archive") +
                        L"=\"" + archive_path + L"\"";
    if (previous_version != nullptr) {
      text += L" --previous-version=\"" + std::wstring(previous_version) + L"\"";
    }
    return text;
  }

  ScratchDirectory temp_{L"setup"};
  std::wstring record_;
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
      {"own arguments that do not fit are dropped", L"boot.exe --long=" + std::wstring(1100, L'x'),
       L""},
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

struct SwitchRow {
  const char* name;
  bool archive_is_packed;
  const wchar_t* previous_version;
};

TEST_F(StartSetupTest, ArchiveSwitchAndPreviousVersionSwitch) {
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
    const RunOutcome outcome = Run(L"boot.exe --dropped-when-full", previous_version,
                                   row.archive_is_packed, long_setup, long_archive);
    const std::wstring fixed =
        FixedPart(long_setup, row.archive_is_packed, previous_version, long_archive);
    if (row.started) {
      EXPECT_EQ(outcome.exit_code, 0u);
      EXPECT_EQ(outcome.windows_error, 0u);
      const std::wstring tail = fixed.size() == 1039 ? L"" : L" --dropped-when-full";
      EXPECT_EQ(Recorded(), fixed + tail);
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
  const wchar_t* variable;
  std::wstring value;
  uint32_t expected_exit_code;
};

TEST_F(StartSetupTest, ChildExitCodePassesThroughUnchanged) {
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
    EXPECT_FALSE(Recorded().has_value());
  }
}

}  // namespace
