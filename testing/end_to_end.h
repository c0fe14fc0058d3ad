// Support for the end-to-end tests: a fresh folder per test in which a whole bootstrapper runs,
// the run itself with its full exit code and the records its children leave, and the texts the
// children are expected to receive.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/scratch_directory.h"

namespace e2e {

std::wstring Quoted(const std::wstring& text);

std::vector<std::wstring> Sorted(std::vector<std::wstring> names);

struct RunResult {
  bool started = false;
  DWORD launch_error = 0;
  DWORD exit_code = 0;
};

// Starts application with the command line, as is, waits for it without a time limit and reads
// its full exit code. It runs with the user's unelevated token (testing/token_elevation.h)
// unless elevated is set.
RunResult RunAndWait(const std::wstring& application, std::wstring command_line,
                     const std::wstring& current_dir, bool elevated = false);

// The control for planted libraries: a copy of the marker library (testing/children/
// planted_library.c) in folder, loaded by this process, leaves its marker. A failure says why.
::testing::AssertionResult MarkerLibraryLeavesItsMarker(const std::wstring& folder);

// Setup's command line as the bootstrapper builds it.
std::wstring SetupCommandLine(const std::wstring& work_dir, const wchar_t* archive_switch,
                              const wchar_t* archive_name, const wchar_t* previous_version,
                              const std::wstring& own_arguments);

// Copies of a bootstrapper whose setup is the gated child, run side by side: each copy's setup
// reports at a semaphore and then holds at a gate until the test opens it, so that all copies
// are running at once. On every way out, also when an assertion ends the test early, the gate is
// opened, each copy still running (a suspended one too) is ended and every handle closed.
class GatedCopies {
 public:
  // Makes the semaphore and the gate and names them in the environment the copies inherit.
  GatedCopies();
  ~GatedCopies();
  GatedCopies(const GatedCopies&) = delete;
  GatedCopies& operator=(const GatedCopies&) = delete;

  // True when the semaphore and the gate were made.
  bool IsReady() const { return ready_ != nullptr && gate_ != nullptr; }

  // Creates one more copy, suspended: bootstrapper with its quoted path and arguments as command
  // line, started from cwd with the environment as it is now and the user's unelevated token
  // (testing/token_elevation.h). False (with a failure) when it
  // could not be created.
  bool Add(const std::wstring& bootstrapper, const std::wstring& arguments,
           const std::wstring& cwd);

  // Lets every copy run and waits until the setup of every copy still running has reported
  // (a copy that ends early, its setup never started, is waited for no more); gives the number
  // of setups that reported.
  size_t ResumeAndWaitForSetups();

  // Opens the gate and waits for every copy to end.
  void OpenTheGateAndWait();

  size_t Count() const { return copies_.size(); }
  const PROCESS_INFORMATION& operator[](size_t copy) const { return copies_[copy]; }
  // The copy's full exit code, or 0xDEADBEEF when it cannot be read.
  DWORD ExitCode(size_t copy) const;

 private:
  static constexpr UINT kEndedByTheTest = 0x7E57DEAD;
  HANDLE ready_ = nullptr;
  HANDLE gate_ = nullptr;
  std::vector<PROCESS_INFORMATION> copies_;
};

// One fresh scratch folder per test, with three folders in it: "run\" holds the bootstrapper
// (and receives its work directory), "records\" the children's records, "cwd\" is the current
// directory the bootstrapper is started in; removed with everything below it (also what a failed
// run may have left). The product key is removed before and after, so that no value left
// elsewhere decides a run.
class EndToEndTest : public ::testing::Test {
 protected:
  static constexpr wchar_t kBootstrapperFile[] = L"bootstrapper.exe";

  void SetUp() override;
  void TearDown() override;

  // Copies a bootstrapper image built beside the test to bootstrapper_.
  void Install(const wchar_t* image);

  // What a run gave: the exit code, and the records of setup and of the previous version's
  // setup (nothing when that child wrote none).
  struct Outcome {
    DWORD exit_code = 0;
    std::optional<std::wstring> record;
    std::optional<std::wstring> patcher_record;
  };
  // Runs bootstrapper_ with a command line from cwd_, each child's record going to a new file.
  Outcome Run(const std::wstring& command_line);

  std::vector<std::wstring> OnlyTheBootstrapper() const { return {kBootstrapperFile}; }

  ScratchDirectory scratch_{L"e2e"};
  std::wstring root_;
  std::wstring run_;
  std::wstring records_;
  std::wstring cwd_;
  std::wstring bootstrapper_;
  unsigned runs_ = 0;
};

}  // namespace e2e
