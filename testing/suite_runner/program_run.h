// One test program run by the suite runner: started in a folder of its own with its output in a
// log file and its environment on top of the runner's, in a job object so that a program that
// overruns its time limit ends together with every process it started.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace suite {

struct Launch {
  std::wstring program;                   // full path
  std::wstring arguments;                 // after the quoted program path
  std::wstring work_dir;                  // the current directory it starts in
  std::wstring log_path;                  // receives its standard output and standard error
  std::vector<std::wstring> environment;  // NAME=value, added to or replacing the runner's
};

class ProgramRun {
 public:
  ProgramRun() = default;
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Starts the program; false with the Windows error when it could not be started.
  bool Start(const Launch& launch, DWORD& error);
  // Signalled when the program has ended.
  HANDLE Process() const { return process_; }
  ULONGLONG StartTick() const { return start_tick_; }
  // Ends the program and everything it started (its time limit has passed).
  void Terminate();
  // The program's full exit code, once it has ended.
  DWORD ExitCode() const;

 private:
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  ULONGLONG start_tick_ = 0;
};

// The runner's environment with the entries added (an entry replaces one of the same name,
// compared without regard to case), as a block for CreateProcessW.
std::vector<wchar_t> EnvironmentBlock(const std::vector<std::wstring>& entries);

}  // namespace suite
