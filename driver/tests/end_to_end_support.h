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
// its full exit code.
RunResult RunAndWait(const std::wstring& application, std::wstring command_line,
                     const std::wstring& current_dir);

// Setup's command line as the bootstrapper builds it.
std::wstring SetupCommandLine(const std::wstring& work_dir, const wchar_t* archive_switch,
                              const wchar_t* archive_name, const wchar_t* previous_version,
                              const std::wstring& own_arguments);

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
