// Support for the end-to-end tests: fresh folders, whole runs, expected command lines.
#include "driver/tests/end_to_end_support.h"

#include <algorithm>
#include <atomic>

#include "setup/tests/larkspur_registry.h"
#include "setup/tests/setup_test_support.h"
#include "unpack/tests/scratch_directory.h"

namespace e2e {

namespace {

// Gives each test a fresh folder tree, runs the installed program in it and gathers the results.
// SetUp creates the tree, Install copies a fixture image to bootstrapper_, and Run, which needs
// that copy, starts it and returns the exit code with what the child processes recorded. TearDown
// deletes the tree again. The free functions build the expected command line and find the randomly
// named work directory in a real one. Folder strings carry a trailing backslash throughout,
// because names are appended directly.
constexpr wchar_t kRecordVariable[] = L"FIXTURE_CHILD_RECORD";
constexpr wchar_t kPatcherRecordVariable[] = L"FIXTURE_PATCHER_RECORD";

bool IsUpperHexDigit(wchar_t unit) {
  return (unit >= L'0' && unit <= L'9') || (unit >= L'A' && unit <= L'F');
}

}  // namespace

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring BesideTest(const wchar_t* name) { return setup_test::ExecutableDirectory() + name; }

std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Depth first, since a directory must be empty before it can be removed. Each deletion stands left
// of && so that it still runs after an earlier failure; one stubborn file makes the result false
// but does not stop the rest.
bool RemoveTree(const std::wstring& folder) {
  bool all_gone = true;
  for (const std::wstring& name : ListDirectory(folder)) {
    const std::wstring path = folder + name;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // DeleteFileW refuses read-only files. The attributes were read beforehand, so the directory
    // test below still sees the original ones.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      all_gone = RemoveTree(path + L"\\") && all_gone;
    } else {
      all_gone = DeleteFileW(path.c_str()) && all_gone;
    }
  }
  return RemoveDirectoryW(folder.c_str()) && all_gone;
}

// The command line is taken by value because CreateProcessW may write into the buffer it is given.
// The wait has no time limit, so a child that hangs also hangs the test.
RunResult RunAndWait(const std::wstring& application, std::wstring command_line,
                     const std::wstring& current_dir) {
  RunResult result;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      current_dir.c_str(), &startup, &process)) {
    result.launch_error = GetLastError();
    return result;
  }
  result.started = true;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  CloseHandle(process.hProcess);
  return result;
}

// The accepted layout is TQ_ at 0 to 2, five digits at 3 to 7 and .tmp from 8, as in TQ_0A1B2.tmp;
// lower-case hex digits are refused.
bool IsWorkDirectoryName(const std::wstring& name) {
  if (name.size() != kWorkDirNameUnits - 1 || name.compare(0, 3, L"TQ_") != 0) return false;
  for (size_t index = 3; index < 8; ++index) {
    if (!IsUpperHexDigit(name[index])) return false;
  }
  return name.compare(8, 4, L".tmp") == 0;
}

std::wstring WorkDirectoryOf(const std::wstring& text, const std::wstring& folder) {
  const std::wstring head = L"\"" + folder;
  if (text.compare(0, head.size(), head) != 0) return std::wstring();
  const std::wstring name = text.substr(head.size(), kWorkDirNameUnits);
  // The size test comes first because back() is undefined on an empty string, which is what a text
  // ending right after the folder yields.
  if (name.size() != kWorkDirNameUnits || name.back() != L'\\') return std::wstring();
  if (!IsWorkDirectoryName(name.substr(0, kWorkDirNameUnits - 1))) return std::wstring();
  return folder + name;
}

std::wstring SetupCommandLine(const std::wstring& work_dir, const wchar_t* archive_switch,
                              const wchar_t* archive_name, const wchar_t* previous_version,
                              const std::wstring& own_arguments) {
  std::wstring line = Quoted(work_dir + L"setup.exe") + L" --" + archive_switch + L"=" +
                      Quoted(work_dir + archive_name);
  if (previous_version != nullptr) line += L" --previous-version=" + Quoted(previous_version);
  // Appended unchanged, so own_arguments must bring its own leading space.
  return line + own_arguments;
}

void EndToEndTest::SetUp() {
  ASSERT_TRUE(setup_test::DeleteProductKeys());
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);  // units, terminator excluded
  ASSERT_GT(length, 0u);
  // A larger value is the size GetTempPathW would have needed, with no path delivered.
  ASSERT_LE(length, static_cast<DWORD>(MAX_PATH));
  // Wine reuses process ids from one session to the next: the tick count tells runs apart.
  root_ = std::wstring(temp, length) + L"e2e_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
          std::to_wstring(GetTickCount64()) + L"_" + std::to_wstring(counter++) + L"\\";
  run_ = root_ + L"run\\";
  records_ = root_ + L"records\\";
  cwd_ = root_ + L"cwd\\";
  // The root comes first: CreateDirectoryW does not create missing parents.
  for (const std::wstring* folder : {&root_, &run_, &records_, &cwd_}) {
    ASSERT_TRUE(CreateDirectoryW(folder->c_str(), nullptr)) << GetLastError();
  }
  bootstrapper_ = run_ + kBootstrapperFile;
}

void EndToEndTest::TearDown() {
  SetEnvironmentVariableW(kRecordVariable, nullptr);
  EXPECT_TRUE(RemoveTree(root_)) << GetLastError();
  EXPECT_TRUE(setup_test::DeleteProductKeys());
}

void EndToEndTest::Install(const wchar_t* image) {
  // TRUE makes the copy fail if the target exists, so a second Install in one test fails.
  ASSERT_TRUE(CopyFileW(setup_test::FixtureProgram(image).c_str(), bootstrapper_.c_str(), TRUE))
      << GetLastError();
}

EndToEndTest::Outcome EndToEndTest::Run(const std::wstring& command_line) {
  // Numbered per run, so a later run in the same test cannot read an earlier run's record.
  const std::wstring run_number = std::to_wstring(runs_++);
  const std::wstring record = records_ + L"record_" + run_number + L".txt";
  const std::wstring patcher_record = records_ + L"patcher_record_" + run_number + L".txt";
  // Set before the launch, because the child inherits a copy of the environment at creation.
  setup_test::ScopedVariable record_variable(kRecordVariable, record);
  setup_test::ScopedVariable patcher_record_variable(kPatcherRecordVariable, patcher_record);
  const RunResult result = RunAndWait(bootstrapper_, command_line, cwd_);
  EXPECT_TRUE(result.started) << "CreateProcessW failed with " << result.launch_error;
  return {result.exit_code, setup_test::ReadRecord(record), setup_test::ReadRecord(patcher_record)};
}

}  // namespace e2e
