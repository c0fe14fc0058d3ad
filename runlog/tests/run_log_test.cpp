// The run log inside this test process, built as shipped: the UTF-8 of its lines, the names and
// texts of the end line, its time stamps, the thread's last error that every event keeps, a lock
// that stays taken, and the sharing it leaves to others.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <optional>
#include <string>
#include <vector>

#include <winternl.h>

#include <ntstatus.h>

#include "runlog/run_log.h"
#include "runlog/tests/run_log_support.h"
#include "testing/files.h"
#include "testing/import_hook.h"
#include "testing/poison.h"
#include "testing/scratch_directory.h"
#include "testing/token_elevation.h"

namespace {

using runlog_test::ErrorPart;
using runlog_test::EventsOf;
using runlog_test::LogLine;
using runlog_test::ReadLog;

constexpr wchar_t kLogVariable[] = L"SORREL_BOOTSTRAP_LOG";

std::string Iso8601Now() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char text[32];
  snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
           now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

// count copies of piece, one after the other.
template <typename Text>
Text Repeated(const Text& piece, size_t count) {
  Text text;
  for (size_t copy = 0; copy < count; ++copy) text += piece;
  return text;
}

class RunLogTest : public ::testing::Test {
 protected:
  // The code under test runs as in an unelevated run, whatever this process's token is.
  token_elevation::ScopedElevationType unelevated_{TokenElevationTypeLimited};
  void SetUp() override {
    ASSERT_TRUE(scratch_.IsCreated());
    log_path_ = scratch_.Path() + L"run.log";
    ASSERT_TRUE(SetEnvironmentVariableW(kLogVariable, log_path_.c_str()));
  }
  void TearDown() override {
    SetEnvironmentVariableW(kLogVariable, nullptr);
    DeleteFileW(log_path_.c_str());
    EXPECT_TRUE(scratch_.Remove());
  }

  // Opens the log (the start line is the first), runs the events, and closes it.
  template <typename Events>
  std::vector<LogLine> Logged(Events events) {
    DeleteFileW(log_path_.c_str());
    OpenRunLog(GetModuleHandleW(nullptr));
    events();
    LogRunEnd(RunOutcome(0));
    return ReadLog(log_path_);
  }

  ScratchDirectory scratch_{L"runlog"};
  std::wstring log_path_;
};

// This test program carries no version block, so its start line has no version to give.
TEST_F(RunLogTest, StartLineOfAnImageWithoutVersionBlockSaysNone) {
  const std::vector<LogLine> lines = Logged([] {});
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].event.find(L", file version none, command line "), std::wstring::npos)
      << lines[0].raw;
}

TEST_F(RunLogTest, TextComesOutAsUtf8OnOneLine) {
  struct Row {
    const char* name;
    std::wstring text;
    std::wstring logged;  // as the log's UTF-8 decodes
    std::string bytes;    // the UTF-8 bytes for the text
  };
  const std::vector<Row> rows = {
      {"ASCII", L"plain \"quoted\" C:\\dir\\", L"plain \"quoted\" C:\\dir\\",
       "plain \"quoted\" C:\\dir\\"},
      {"two-byte", L"Gr\u00F6\u00DFe", L"Gr\u00F6\u00DFe",
       "Gr\xC3\xB6\xC3\x9F"
       "e"},
      {"three-byte", L"\u6C34\uFFFF", L"\u6C34\uFFFF", "\xE6\xB0\xB4\xEF\xBF\xBF"},
      {"surrogate pair", L"\U0001F33F\U0010FFFF", L"\U0001F33F\U0010FFFF",
       "\xF0\x9F\x8C\xBF\xF4\x8F\xBF\xBF"},
      {"control characters", L"a\nb\r\tc\x7F\x01", L"a\\x0Ab\\x0D\\x09c\\x7F\\x01",
       "a\\x0Ab\\x0D\\x09c\\x7F\\x01"},
      {"lone high surrogate", std::wstring(L"x") + wchar_t(0xD83C) + L"y", L"x\uFFFDy",
       "x\xEF\xBF\xBDy"},
      // A unit from U+E000 up is no low surrogate: it stays itself after the replacement.
      {"lone high surrogate before U+E000", std::wstring(L"x") + wchar_t(0xDBFF) + L"\uE000y",
       L"x\uFFFD\uE000y", "x\xEF\xBF\xBD\xEE\x80\x80y"},
      {"lone high surrogate before U+FFFF", std::wstring(L"x") + wchar_t(0xD800) + L"\uFFFF",
       L"x\uFFFD\uFFFF", "x\xEF\xBF\xBD\xEF\xBF\xBF"},
      {"lone low surrogate", std::wstring(L"x") + wchar_t(0xDF3F), L"x\uFFFD", "x\xEF\xBF\xBD"},
      {"high surrogate at the end", std::wstring(L"x") + wchar_t(0xD800), L"x\uFFFD",
       "x\xEF\xBF\xBD"},
      {"reversed pair", std::wstring(L"") + wchar_t(0xDF3F) + wchar_t(0xD83C), L"\uFFFD\uFFFD",
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", L"", L"", ""},
      // The longest command line a process can have, in units that take the most bytes: it
      // comes out whole.
      {"longest text, three bytes a unit", std::wstring(32767, L'\u6C34'),
       std::wstring(32767, L'\u6C34'), Repeated<std::string>("\xE6\xB0\xB4", 32767)},
      {"longest text, control characters", std::wstring(32767, L'\x01'),
       Repeated<std::wstring>(L"\\x01", 32767), Repeated<std::string>("\\x01", 32767)},
      // Invisible and bidirectional characters (Unicode Cc, Cf, Zl, Zp) come out escaped, each
      // UTF-8 byte as \xHH; visible neighbours of theirs stay as they are.
      {"byte-order mark", L"4.1.0\uFEFF", L"4.1.0\\xEF\\xBB\\xBF", "4.1.0\\xEF\\xBB\\xBF"},
      {"zero-width and bidirectional marks", L"a\u200Bb\u200Fc\u061Cd",
       L"a\\xE2\\x80\\x8Bb\\xE2\\x80\\x8Fc\\xD8\\x9Cd",
       "a\\xE2\\x80\\x8Bb\\xE2\\x80\\x8Fc\\xD8\\x9Cd"},
      {"bidirectional embeddings and isolates", L"\u202A\u202E\u2066\u2069",
       L"\\xE2\\x80\\xAA\\xE2\\x80\\xAE\\xE2\\x81\\xA6\\xE2\\x81\\xA9",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAE\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
      {"soft hyphen, C1 control, line separator", L"\u00AD\u0085\u2028",
       L"\\xC2\\xAD\\xC2\\x85\\xE2\\x80\\xA8", "\\xC2\\xAD\\xC2\\x85\\xE2\\x80\\xA8"},
      {"tag character beyond the BMP", L"x\U000E0001", L"x\\xF3\\xA0\\x80\\x81",
       "x\\xF3\\xA0\\x80\\x81"},
      {"visible neighbours", L"\u00A0\u00AE\u200A\u2010\u2030\u206A\uFEFE\U000E0100",
       L"\u00A0\u00AE\u200A\u2010\u2030\\xE2\\x81\\xAA\uFEFE\U000E0100",
       "\xC2\xA0\xC2\xAE\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xB0\\xE2\\x81\\xAA\xEF\xBB\xBE"
       "\xF3\xA0\x84\x80"},
      {"longest text, invisible characters", std::wstring(32767, L'\u200B'),
       Repeated<std::wstring>(L"\\xE2\\x80\\x8B", 32767),
       Repeated<std::string>("\\xE2\\x80\\x8B", 32767)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<LogLine> lines =
        Logged([&] { LogChildCommandLine("setup", row.text.c_str()); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].well_formed) << lines[1].raw;
    EXPECT_EQ(lines[1].event, L"setup command line " + row.logged);
    const std::string tail = "setup command line " + row.bytes;
    ASSERT_GE(lines[1].raw.size(), tail.size());
    EXPECT_EQ(lines[1].raw.substr(lines[1].raw.size() - tail.size()), tail);
  }
}

TEST_F(RunLogTest, EndLineNamesTheExitCodeAndCarriesTheSystemsText) {
  struct Row {
    const char* name;
    RunOutcome outcome;
    DWORD child_exit_code;  // a child that ended before, or none (0xFFFFFFFF)
    std::wstring end;
  };
  constexpr DWORD kNoChild = 0xFFFFFFFF;
  const std::vector<Row> rows = {
      {"settings",
       {EXIT_SETTINGS_FAILED, 8},
       kNoChild,
       L"end: exit code 101 EXIT_SETTINGS_FAILED" + ErrorPart(8)},
      {"command",
       {EXIT_COMMAND_TOO_LONG, 0},
       kNoChild,
       L"end: exit code 105 EXIT_COMMAND_TOO_LONG"},
      {"wait",
       {EXIT_WAIT_FAILED, 6},
       kNoChild,
       L"end: exit code 107 EXIT_WAIT_FAILED" + ErrorPart(6)},
      {"path", {EXIT_PATH_TOO_LONG, 0}, kNoChild, L"end: exit code 108 EXIT_PATH_TOO_LONG"},
      {"work dir", {EXIT_WORK_DIR_FAILED, 0}, kNoChild, L"end: exit code 109 EXIT_WORK_DIR_FAILED"},
      {"product key",
       {EXIT_PRODUCT_KEY_FAILED, 5},
       kNoChild,
       L"end: exit code 110 EXIT_PRODUCT_KEY_FAILED" + ErrorPart(5)},
      {"mismatch",
       {EXIT_PREVIOUS_SETUP_MISMATCH, 0},
       kNoChild,
       L"end: exit code 111 EXIT_PREVIOUS_SETUP_MISMATCH"},
      {"archive",
       {EXIT_ARCHIVE_FAILED, 112},
       kNoChild,
       L"end: exit code 112 EXIT_ARCHIVE_FAILED" + ErrorPart(112)},
      {"setup",
       {EXIT_SETUP_FAILED, 68},
       kNoChild,
       L"end: exit code 115 EXIT_SETUP_FAILED" + ErrorPart(68)},
      {"setup write",
       {EXIT_SETUP_WRITE_FAILED, 32},
       kNoChild,
       L"end: exit code 116 EXIT_SETUP_WRITE_FAILED" + ErrorPart(32)},
      {"security",
       {EXIT_WORK_DIR_SECURITY_FAILED, 1336},
       kNoChild,
       L"end: exit code 117 EXIT_WORK_DIR_SECURITY_FAILED" + ErrorPart(1336)},
      {"mode", {EXIT_UNSUPPORTED_MODE, 0}, kNoChild, L"end: exit code 118 EXIT_UNSUPPORTED_MODE"},
      {"patcher file",
       {EXIT_PATCHER_FILE_NOT_FOUND, 2},
       kNoChild,
       L"end: exit code 119 EXIT_PATCHER_FILE_NOT_FOUND" + ErrorPart(2)},
      {"patcher path",
       {EXIT_PATCHER_PATH_NOT_FOUND, 3},
       kNoChild,
       L"end: exit code 120 EXIT_PATCHER_PATH_NOT_FOUND" + ErrorPart(3)},
      {"patcher launch",
       {EXIT_PATCHER_LAUNCH_FAILED, 193},
       kNoChild,
       L"end: exit code 121 EXIT_PATCHER_LAUNCH_FAILED" + ErrorPart(193)},
      {"setup file",
       {EXIT_SETUP_FILE_NOT_FOUND, 2},
       kNoChild,
       L"end: exit code 122 EXIT_SETUP_FILE_NOT_FOUND" + ErrorPart(2)},
      {"setup path",
       {EXIT_SETUP_PATH_NOT_FOUND, 3},
       kNoChild,
       L"end: exit code 123 EXIT_SETUP_PATH_NOT_FOUND" + ErrorPart(3)},
      {"setup launch",
       {EXIT_SETUP_LAUNCH_FAILED, 193},
       kNoChild,
       L"end: exit code 124 EXIT_SETUP_LAUNCH_FAILED" + ErrorPart(193)},
      {"setup that asks for elevation",
       {EXIT_SETUP_LAUNCH_FAILED, kErrorElevationRequired},
       kNoChild,
       L"end: exit code 124 EXIT_SETUP_LAUNCH_FAILED" + ErrorPart(kErrorElevationRequired) +
           L" (the setup asks for administrator rights: start the bootstrapper elevated)"},
      {"previous version's setup that asks for elevation",
       {EXIT_PATCHER_LAUNCH_FAILED, kErrorElevationRequired},
       kNoChild,
       L"end: exit code 121 EXIT_PATCHER_LAUNCH_FAILED" + ErrorPart(kErrorElevationRequired) +
           L" (the setup asks for administrator rights: start the bootstrapper elevated)"},
      {"setup's code", {3, 0}, 3, L"end: exit code 3, passed on from setup"},
      {"setup's code that is an own one",
       {112, 0},
       112,
       L"end: exit code 112, passed on from setup"},
      // The code is the bootstrapper's own when a Windows error comes with it, whatever code
      // setup ended with.
      {"an own code with its error, equal to setup's code",
       {EXIT_ARCHIVE_FAILED, 5},
       EXIT_ARCHIVE_FAILED,
       L"end: exit code 112 EXIT_ARCHIVE_FAILED" + ErrorPart(5)},
      // The previous version's setup ended with 0, then setup's command line did not fit.
      {"own code after a child's 0",
       {EXIT_COMMAND_TOO_LONG, 0},
       0,
       L"end: exit code 105 EXIT_COMMAND_TOO_LONG"},
      {"launch failure after a child's 0",
       {EXIT_SETUP_FILE_NOT_FOUND, 2},
       0,
       L"end: exit code 122 EXIT_SETUP_FILE_NOT_FOUND" + ErrorPart(2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteFileW(log_path_.c_str());
    OpenRunLog(GetModuleHandleW(nullptr));
    if (row.child_exit_code != kNoChild) {
      LogChildCommandLine("setup", L"\"setup.exe\"");
      LogChildEnded(row.child_exit_code);
    }
    LogRunEnd(row.outcome);
    const std::vector<std::wstring> events = EventsOf(ReadLog(log_path_));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), row.end);
    // No insert of the system's text ("%1" in "Bad EXE format for %1.") comes out literally.
    EXPECT_FALSE(std::regex_search(events.back(), std::wregex(L"%[0-9]"))) << ToUtf8(events.back());
    // What comes later in this process must not see this row's child.
    LogChildEnded(kNoChild);
  }
}

TEST_F(RunLogTest, LinesCarryUtcToTheMillisecondAndTheProcessId) {
  const std::string before = Iso8601Now();
  const std::vector<LogLine> lines = Logged([] { LogChildStarted(42); });
  const std::string after = Iso8601Now();
  ASSERT_EQ(lines.size(), 3u);
  for (const LogLine& line : lines) {
    EXPECT_TRUE(line.well_formed) << line.raw;
    EXPECT_EQ(line.process_id, GetCurrentProcessId());
    const std::string stamp = line.raw.substr(0, 24);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
  }
  EXPECT_EQ(lines[1].event, L"setup started, process id 42");
}

TEST_F(RunLogTest, EveryEventKeepsTheThreadsLastError) {
  const auto events = [] {
    for (int round = 0; round < 2; ++round) {
      SetLastError(kPoison);
      LogSettings(true, false, false, L"4.1.0");
      LogWorkDirectory(L"C:\\x\\TQ_00000.tmp", ERROR_ACCESS_DENIED, true);
      LogPayloadFile("archive", L"B7", L"SORREL.7Z", 5, L"C:\\x\\SORREL.7Z");
      LogCabinetExpanded(L"C:\\x\\setup.exe", 7);
      LogPreviousSetup(false, L"4.1.0", L"Software\\Larkspur",
                       RunOutcome(EXIT_PRODUCT_KEY_FAILED, 2), L"");
      LogOwnArgumentsLeftOff(L" --long");
      LogChildCommandLine("setup", L"\"setup.exe\"");
      LogChildStarted(1);
      LogChildEnded(0);
      LogDeletion(L"C:\\x\\", false, 99, ERROR_DIR_NOT_EMPTY);
      EXPECT_EQ(GetLastError(), kPoison);
    }
  };
  // With the log open, and with none: the same.
  const std::vector<LogLine> lines = Logged(events);
  EXPECT_EQ(lines.size(), 22u);
  SetEnvironmentVariableW(kLogVariable, nullptr);
  SetLastError(kPoison);
  OpenRunLog(GetModuleHandleW(nullptr));
  EXPECT_EQ(GetLastError(), kPoison);
  events();
  SetLastError(kPoison);
  LogRunEnd(RunOutcome(0));
  EXPECT_EQ(GetLastError(), kPoison);
}

TEST_F(RunLogTest, LockThatStaysTakenEndsTheLogAndNotTheRun) {
  const HANDLE holder = CreateFileW(log_path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  OVERLAPPED lock_range = {};
  lock_range.OffsetHigh = 0x40000000;  // the byte every writer of the log locks
  ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_range));
  OpenRunLog(GetModuleHandleW(nullptr));
  EXPECT_TRUE(UnlockFileEx(holder, 0, 1, 0, &lock_range));
  // Given up: later events write nothing, although the lock is free now.
  LogChildStarted(1);
  LogRunEnd(RunOutcome(0));
  LARGE_INTEGER size = {};
  EXPECT_TRUE(GetFileSizeEx(holder, &size));
  EXPECT_EQ(size.QuadPart, 0);
  CloseHandle(holder);
}

TEST_F(RunLogTest, PathInsideAFolderNamedLikeAWorkDirectoryIsRefused) {
  struct Row {
    const char* name;
    std::wstring folder;  // made below the scratch folder
    std::wstring log;     // the log's path below the scratch folder
    bool refused;
  };
  const std::vector<Row> rows = {
      {"work directory name", L"TQ_0A1B2.tmp", L"TQ_0A1B2.tmp\\run.log", true},
      {"other case", L"tq_0a1b2.TMP", L"tq_0a1b2.TMP\\run.log", true},
      {"forward slash", L"TQ_0A1B3.tmp", L"TQ_0A1B3.tmp/run.log", true},
      {"deeper below it", L"TQ_0A1B4.tmp\\inner", L"TQ_0A1B4.tmp\\inner\\run.log", true},
      {"longer name", L"TQ_0A1B2.tmpx", L"TQ_0A1B2.tmpx\\run.log", false},
      {"other prefix", L"xTQ_0A1B2.tmp", L"xTQ_0A1B2.tmp\\run.log", false},
      {"the log itself so named", L"", L"TQ_0A1B2.tmp", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::wstring made;
    for (size_t at = 0; !row.folder.empty() && at != std::wstring::npos;) {
      at = row.folder.find(L'\\', at + 1);
      made = scratch_.Track(row.folder.substr(0, at), true);
      ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr) ||
                  GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const std::wstring log = scratch_.Path() + row.log;
    ASSERT_TRUE(SetEnvironmentVariableW(kLogVariable, log.c_str()));
    OpenRunLog(GetModuleHandleW(nullptr));
    LogRunEnd(RunOutcome(0));
    EXPECT_EQ(GetFileAttributesW(log.c_str()) == INVALID_FILE_ATTRIBUTES, row.refused);
    DeleteFileW(log.c_str());
  }
}

TEST_F(RunLogTest, OpenLogLetsOthersReadWriteAndDeleteIt) {
  OpenRunLog(GetModuleHandleW(nullptr));
  const HANDLE other = CreateFileW(log_path_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  EXPECT_TRUE(DeleteFileW(log_path_.c_str())) << GetLastError();
  LogRunEnd(RunOutcome(0));
  EXPECT_EQ(GetFileAttributesW(log_path_.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Every NtCreateFile call the log's open made, and a status to report in place of one.
struct OpenCall {
  HANDLE root;
  std::wstring name;
  ULONG attributes;
  ULONG options;
  HANDLE handle;
};
std::vector<OpenCall> open_calls;
size_t oplocked_call = SIZE_MAX;  // reported as STATUS_OPLOCK_BREAK_IN_PROGRESS, handle and all
size_t reparse_point_call = SIZE_MAX;  // its handle reported as a reparse point
decltype(&::NtCreateFile) original_nt_create_file = nullptr;
decltype(&::GetFileInformationByHandle) original_get_file_information = nullptr;
UINT faked_drive_type = DRIVE_FIXED;

NTSTATUS NTAPI RecordingNtCreateFile(PHANDLE handle, ACCESS_MASK access,
                                     POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io_status,
                                     PLARGE_INTEGER allocation, ULONG file_attributes, ULONG share,
                                     ULONG disposition, ULONG options, PVOID ea, ULONG ea_bytes) {
  NTSTATUS status =
      original_nt_create_file(handle, access, attributes, io_status, allocation, file_attributes,
                              share, disposition, options, ea, ea_bytes);
  open_calls.push_back({attributes->RootDirectory,
                        std::wstring(attributes->ObjectName->Buffer,
                                     attributes->ObjectName->Length / sizeof(wchar_t)),
                        attributes->Attributes, options, NT_SUCCESS(status) ? *handle : nullptr});
  if (open_calls.size() - 1 == oplocked_call && status == 0)
    status = STATUS_OPLOCK_BREAK_IN_PROGRESS;
  return status;
}

BOOL WINAPI FakedGetFileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  const BOOL got = original_get_file_information(file, information);
  if (got && reparse_point_call < open_calls.size() &&
      open_calls[reparse_point_call].handle == file) {
    information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return got;
}

UINT WINAPI FakedGetDriveTypeW(const wchar_t*) { return faked_drive_type; }

// The log's open seen from inside: its opens, with faults planted at one of them.
class RunLogOpenTest : public RunLogTest {
 protected:
  void SetUp() override {
    RunLogTest::SetUp();
    ASSERT_TRUE(create_hook_.IsInstalled());
    ASSERT_TRUE(information_hook_.IsInstalled());
    ASSERT_TRUE(drive_hook_.IsInstalled());
    original_nt_create_file = create_hook_.Original<decltype(&::NtCreateFile)>();
    original_get_file_information =
        information_hook_.Original<decltype(&::GetFileInformationByHandle)>();
    Reset();
  }
  void TearDown() override {
    Reset();
    RunLogTest::TearDown();
  }
  static void Reset() {
    open_calls.clear();
    oplocked_call = SIZE_MAX;
    reparse_point_call = SIZE_MAX;
    faked_drive_type = DRIVE_FIXED;
  }
  // Opens the log as a run would and ends it; true when the start line was written.
  bool LogWritten() {
    DeleteFileW(log_path_.c_str());
    OpenRunLog(GetModuleHandleW(nullptr));
    LogRunEnd(RunOutcome(0));
    return !ReadLog(log_path_).empty();
  }

  ImportHook create_hook_{"ntdll.dll", "NtCreateFile", &RecordingNtCreateFile};
  ImportHook information_hook_{"kernel32.dll", "GetFileInformationByHandle",
                               &FakedGetFileInformation};
  ImportHook drive_hook_{"kernel32.dll", "GetDriveTypeW", &FakedGetDriveTypeW};
};

// The log is reached folder by folder from the drive's root, each open relative to the folder
// before, none following a reparse point or waiting for an oplock, none inheritable; the log's
// handle stays out of every child's hands.
TEST_F(RunLogOpenTest, OpensEveryFolderFromTheRootWithoutFollowingOrWaiting) {
  OpenRunLog(GetModuleHandleW(nullptr));
  std::vector<std::wstring> names;
  for (const OpenCall& call : open_calls) names.push_back(call.name);
  std::vector<std::wstring> expected = {L"\\??\\" + log_path_.substr(0, 3)};
  for (size_t start = 3, end; (end = log_path_.find(L'\\', start)) != std::wstring::npos;
       start = end + 1) {
    expected.push_back(log_path_.substr(start, end - start));
  }
  expected.push_back(L"run.log");
  EXPECT_EQ(names, expected);
  for (size_t index = 0; index < open_calls.size(); ++index) {
    SCOPED_TRACE(ToUtf8(open_calls[index].name));
    const OpenCall& call = open_calls[index];
    EXPECT_EQ(call.root, index == 0 ? nullptr : open_calls[index - 1].handle);
    EXPECT_NE(call.options & FILE_OPEN_REPARSE_POINT, 0u);
    EXPECT_NE(call.options & FILE_COMPLETE_IF_OPLOCKED, 0u);
    EXPECT_EQ(call.attributes & OBJ_INHERIT, 0u);
  }
  ASSERT_FALSE(open_calls.empty());
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(open_calls.back().handle, &flags)) << GetLastError();
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "the log's handle is inheritable";
  LogRunEnd(RunOutcome(0));
  EXPECT_EQ(ReadLog(log_path_).size(), 2u);
}

// A reparse point anywhere on the way (a junction, a symbolic link, a mounted folder), or an
// oplock whose break would have to be waited for, at any one of the opens: no log at all, and
// the handle already opened is closed.
TEST_F(RunLogOpenTest, AReparsePointOrAnOplockAnywhereOnTheWayMeansNoLog) {
  ASSERT_TRUE(LogWritten()) << "the control: nothing planted";
  const size_t opens = open_calls.size();
  for (size_t planted = 0; planted < opens; ++planted) {
    for (const bool oplock : {false, true}) {
      SCOPED_TRACE(std::string(oplock ? "oplock" : "reparse point") + " at open " +
                   std::to_string(planted));
      Reset();
      (oplock ? oplocked_call : reparse_point_call) = planted;
      EXPECT_FALSE(LogWritten());
      ASSERT_GT(open_calls.size(), planted);
      DWORD flags = 0;
      EXPECT_FALSE(GetHandleInformation(open_calls[planted].handle, &flags)) << "left open";
      EXPECT_EQ(open_calls.size(), planted + 1) << "went on after the refusal";
    }
  }
}

// Only a drive that the system reports as fixed keeps a log.
TEST_F(RunLogOpenTest, OnlyALocalFixedDriveKeepsALog) {
  const std::pair<const char*, UINT> rows[] = {
      {"fixed", DRIVE_FIXED},     {"network", DRIVE_REMOTE},   {"removable", DRIVE_REMOVABLE},
      {"CD-ROM", DRIVE_CDROM},    {"RAM disk", DRIVE_RAMDISK}, {"no root", DRIVE_NO_ROOT_DIR},
      {"unknown", DRIVE_UNKNOWN},
  };
  for (const auto& [name, type] : rows) {
    SCOPED_TRACE(name);
    Reset();
    faked_drive_type = type;
    EXPECT_EQ(LogWritten(), type == DRIVE_FIXED);
    if (type != DRIVE_FIXED) EXPECT_TRUE(open_calls.empty()) << "opened before the refusal";
  }
}

// Only a full path from a drive letter names a log: a UNC, device, relative or drive-relative
// path never does, though each of these would name a file here.
TEST_F(RunLogTest, OnlyAFullPathFromADriveLetterNamesALog) {
  wchar_t current[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(scratch_.Path().c_str()));
  const std::wstring relative = L"relative.log";
  const std::wstring relative_path = scratch_.Track(relative);
  const std::pair<const char*, std::wstring> rows[] = {
      {"device path", L"\\\\?\\" + log_path_},
      {"local device path", L"\\\\.\\" + log_path_},
      {"UNC path of the device form",
       L"\\\\?\\UNC\\localhost\\" + log_path_.substr(0, 1) + L"$" + log_path_.substr(2)},
      {"relative path", relative},
      {"drive-relative path", log_path_.substr(0, 2) + relative},
      {"forward slashes", log_path_.substr(0, 2) + L"/" + log_path_.substr(3)},
  };
  for (const auto& [name, value] : rows) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SetEnvironmentVariableW(kLogVariable, value.c_str()));
    OpenRunLog(GetModuleHandleW(nullptr));
    LogRunEnd(RunOutcome(0));
    EXPECT_EQ(GetFileAttributesW(log_path_.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(relative_path.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(log_path_.c_str());
    DeleteFileW(relative_path.c_str());
  }
  EXPECT_TRUE(SetCurrentDirectoryW(current));
}

// A log that is a file of two names (a hard link) is never written, through either name.
TEST_F(RunLogTest, AFileWithTwoLinksIsNeverWritten) {
  ASSERT_TRUE(WriteWholeFile(log_path_, "someone else's file\n"));
  const std::wstring second = scratch_.Track(L"second name.log");
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), log_path_.c_str(), nullptr)) << GetLastError();
  for (const std::wstring& name : {log_path_, second}) {
    SCOPED_TRACE(ToUtf8(name));
    ASSERT_TRUE(SetEnvironmentVariableW(kLogVariable, name.c_str()));
    OpenRunLog(GetModuleHandleW(nullptr));
    LogRunEnd(RunOutcome(0));
    EXPECT_EQ(ReadWholeFile(log_path_), std::optional<std::string>("someone else's file\n"));
  }
  EXPECT_TRUE(DeleteFileW(second.c_str()));
}

// In a run elevated through UAC the environment is the unelevated session's, so the variable is
// not honoured at all; an unelevated run and a run whose user is not split (LocalSystem, as
// deployment tools run it) keep their log.
TEST_F(RunLogTest, ARunElevatedThroughUacKeepsNoLog) {
  const std::pair<const char*, TOKEN_ELEVATION_TYPE> rows[] = {
      {"elevated through UAC", TokenElevationTypeFull},
      {"unelevated", TokenElevationTypeLimited},
      {"not split (LocalSystem)", TokenElevationTypeDefault},
  };
  for (const auto& [name, type] : rows) {
    SCOPED_TRACE(name);
    token_elevation::ScopedElevationType faked(type);
    ASSERT_TRUE(faked.IsInstalled());
    DeleteFileW(log_path_.c_str());
    OpenRunLog(GetModuleHandleW(nullptr));
    LogRunEnd(RunOutcome(0));
    EXPECT_EQ(ReadLog(log_path_).size(), type == TokenElevationTypeFull ? 0u : 2u);
  }
}

}  // namespace
