// Support for the end-to-end tests: fresh folders, whole runs, expected command lines.
#include "testing/end_to_end.h"

#include <sddl.h>

#include <algorithm>

#include "testing/child_records.h"
#include "testing/files.h"
#include "testing/product_key.h"
#include "testing/program_directory.h"
#include "testing/scoped_variable.h"
#include "testing/token_elevation.h"

namespace e2e {

// Runs whole bootstrapper processes for the tests and gathers what they leave behind. The
// fixture's SetUp makes the folders and paths that Install and Run depend on: Install copies an
// image to bootstrapper_, then Run starts it through RunAndWait and reads back the record files
// named in the environment. GatedCopies instead keeps several copies alive at once with a named
// semaphore and event, and its calls go in the order Add, ResumeAndWaitForSetups,
// OpenTheGateAndWait, ExitCode. Quoted only adds the outer quotes and does not escape quotes
// inside the text.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// command_line is taken by value because StartProgram is handed a writable buffer. When the start
// fails, exit_code stays 0, so callers must look at started before they trust it.
RunResult RunAndWait(const std::wstring& application, std::wstring command_line,
                     const std::wstring& current_dir, bool elevated) {
  RunResult result;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!token_elevation::StartProgram(elevated, application.c_str(), command_line.data(), 0,
                                     current_dir.c_str(), &startup, &process)) {
    result.launch_error = GetLastError();
    return result;
  }
  result.started = true;
  CloseHandle(process.hThread);
  // The exit code is final only after this wait; read earlier, it would be STILL_ACTIVE (259).
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  CloseHandle(process.hProcess);
  return result;
}

::testing::AssertionResult MarkerLibraryLeavesItsMarker(const std::wstring& folder) {
  const std::wstring probe = folder + L"planted_probe.dll";
  // TRUE refuses to overwrite, so a probe left in the folder by an earlier call is reported as a
  // failure.
  if (!CopyFileW(BesideProgram(L"planted_library.dll").c_str(), probe.c_str(), TRUE)) {
    return ::testing::AssertionFailure() << "the marker library was not copied: " << GetLastError();
  }
  const HMODULE loaded = LoadLibraryW(probe.c_str());
  if (loaded == nullptr) {
    return ::testing::AssertionFailure() << "the marker library did not load: " << GetLastError();
  }
  FreeLibrary(loaded);
  if (!PathExists(probe + L".loaded")) {
    return ::testing::AssertionFailure() << "the marker library left no marker";
  }
  return ::testing::AssertionSuccess();
}

// work_dir needs its trailing backslash, since file names are appended directly. With C:\w\,
// switch a and archive b.bin the line is "C:\w\setup.exe" --a="C:\w\b.bin".
std::wstring SetupCommandLine(const std::wstring& work_dir, const wchar_t* archive_switch,
                              const wchar_t* archive_name, const wchar_t* previous_version,
                              const std::wstring& own_arguments) {
  std::wstring line = Quoted(work_dir + L"setup.exe") + L" --" + archive_switch + L"=" +
                      Quoted(work_dir + archive_name);
  if (previous_version != nullptr) line += L" --previous-version=" + Quoted(previous_version);
  // own_arguments is appended unchanged, so it must bring its own leading space.
  return line + own_arguments;
}

// A failed assertion here makes gtest skip the test body, but TearDown still runs.
void EndToEndTest::SetUp() {
  ASSERT_TRUE(DeleteProductKeys());
  ASSERT_TRUE(scratch_.IsCreated());
  root_ = scratch_.Path();
  run_ = root_ + L"run\\";
  records_ = root_ + L"records\\";
  cwd_ = root_ + L"cwd\\";
  // CreateDirectoryW makes one level at a time, so the scratch folder must exist before these
  // three.
  for (const std::wstring* folder : {&run_, &records_, &cwd_}) {
    ASSERT_TRUE(CreateDirectoryW(folder->c_str(), nullptr)) << GetLastError();
  }
  bootstrapper_ = run_ + kBootstrapperFile;
}

void EndToEndTest::TearDown() {
  SetEnvironmentVariableW(kRecordVariable, nullptr);
  // EXPECT rather than ASSERT, so that the product keys are still deleted when the folder cannot
  // be removed.
  EXPECT_TRUE(scratch_.RemoveWithContents()) << GetLastError();
  EXPECT_TRUE(DeleteProductKeys());
}

// A second Install in the same test fails, because the copy does not overwrite. The assertion
// returns from this method only; the calling test goes on.
void EndToEndTest::Install(const wchar_t* image) {
  const std::wstring built = BesideProgram(std::wstring(image) + L".exe");
  ASSERT_TRUE(CopyFileW(built.c_str(), bootstrapper_.c_str(), TRUE)) << GetLastError();
}

EndToEndTest::Outcome EndToEndTest::Run(const std::wstring& command_line) {
  // The number keeps runs within a test apart: the first writes record_0.txt, the second
  // record_1.txt, so no run reads an older record.
  const std::wstring run_number = std::to_wstring(runs_++);
  const std::wstring record = records_ + L"record_" + run_number + L".txt";
  const std::wstring patcher_record = records_ + L"patcher_record_" + run_number + L".txt";
  ScopedVariable record_variable(kRecordVariable, record);
  ScopedVariable patcher_record_variable(kPatcherRecordVariable, patcher_record);
  const RunResult result = RunAndWait(bootstrapper_, command_line, cwd_);
  // ASSERT needs a void function, so a failed start is recorded here and the outcome still
  // returned, with exit code 0.
  EXPECT_TRUE(result.started) << "CreateProcessW failed with " << result.launch_error;
  return {result.exit_code, ReadRecord(record), ReadRecord(patcher_record)};
}

GatedCopies::GatedCopies() {
  static constexpr LONG kMostCopies = 64;
  const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
  const std::wstring ready_name = L"Local\\e2e_setups_ready_" + suffix;
  const std::wstring gate_name = L"Local\\e2e_setups_gate_" + suffix;
  // The copies' setups run with the user's unelevated token, which a test run elevated through
  // UAC would otherwise shut out of the two objects: their default DACL names Administrators,
  // whom the unelevated token has for deny only, and their high label refuses a medium-integrity
  // process the semaphore's release. This user, and medium integrity, may use them.
  const std::wstring descriptor_text =
      L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + token_elevation::OwnUser() + L")S:(ML;;NW;;;ME)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Without the descriptor neither object is made, and IsReady says so.
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_text.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr)) {
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    ready_ = CreateSemaphoreW(&attributes, 0, kMostCopies, ready_name.c_str());
    gate_ = CreateEventW(&attributes, TRUE, FALSE, gate_name.c_str());
    LocalFree(descriptor);
  }
  SetEnvironmentVariableW(L"E2E_CHILD_READY_SEMAPHORE", ready_name.c_str());
  SetEnvironmentVariableW(L"E2E_CHILD_GATE_EVENT", gate_name.c_str());
}

GatedCopies::~GatedCopies() {
  if (gate_ != nullptr) SetEvent(gate_);
  for (const PROCESS_INFORMATION& process : copies_) {
    // A zero timeout only asks whether the copy still runs.
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, kEndedByTheTest);
      // TerminateProcess returns before the process is gone, hence the second wait.
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  SetEnvironmentVariableW(L"E2E_CHILD_READY_SEMAPHORE", nullptr);
  SetEnvironmentVariableW(L"E2E_CHILD_GATE_EVENT", nullptr);
  if (ready_ != nullptr) CloseHandle(ready_);
  if (gate_ != nullptr) CloseHandle(gate_);
}

bool GatedCopies::Add(const std::wstring& bootstrapper, const std::wstring& arguments,
                      const std::wstring& cwd) {
  std::wstring command_line = Quoted(bootstrapper) + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!token_elevation::StartProgram(false, bootstrapper.c_str(), command_line.data(),
                                     CREATE_SUSPENDED, cwd.c_str(), &startup, &process)) {
    ADD_FAILURE() << "copy not created: " << GetLastError();
    return false;
  }
  // From here the destructor owns both handles; a failed start never gets into the list.
  copies_.push_back(process);
  return true;
}

size_t GatedCopies::ResumeAndWaitForSetups() {
  for (const PROCESS_INFORMATION& process : copies_) ResumeThread(process.hThread);
  std::vector<HANDLE> running;
  for (const PROCESS_INFORMATION& process : copies_) running.push_back(process.hProcess);
  size_t setups_ready = 0;
  // A setup that reported holds its copy at the gate, so each report belongs to a copy that
  // still runs: once as many have reported as copies still run, no other setup will. A copy that
  // ended before its setup reported leaves the others waiting at the gate, not this loop.
  while (setups_ready < running.size()) {
    // Rebuilt on each pass because running can shrink. The semaphore sits at index 0, so
    // running[i] is at index i + 1.
    std::vector<HANDLE> handles = {ready_};
    handles.insert(handles.end(), running.begin(), running.end());
    const DWORD signalled =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    // The unsigned comparison also catches WAIT_FAILED, which the call returns for a set above its
    // limit of 64 handles.
    if (signalled - WAIT_OBJECT_0 >= handles.size()) {
      ADD_FAILURE() << "waiting for the setups failed: " << GetLastError();
      break;
    }
    if (signalled == WAIT_OBJECT_0) {
      ++setups_ready;
    } else {
      // A result of 2 removes running[1]. The copy stays in copies_, so its exit code can still be
      // read and its handles get closed.
      running.erase(running.begin() + (signalled - WAIT_OBJECT_0 - 1));  // ended too early
    }
  }
  return setups_ready;
}

// The copies must have been resumed before, or the wait for a suspended one would not end.
void GatedCopies::OpenTheGateAndWait() {
  SetEvent(gate_);
  for (const PROCESS_INFORMATION& process : copies_) {
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  }
}

// A copy that is still running gives STILL_ACTIVE (259), so call this after OpenTheGateAndWait.
// The index is not checked.
DWORD GatedCopies::ExitCode(size_t copy) const {
  DWORD exit_code = 0xDEADBEEF;
  GetExitCodeProcess(copies_[copy].hProcess, &exit_code);
  return exit_code;
}

}  // namespace e2e
