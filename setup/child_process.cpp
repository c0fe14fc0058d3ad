// Child processes: start without a window, wait without a time limit, take the exit code.
#include "setup/child_process.h"

#include <windows.h>

#include "base/owner.h"
#include "runlog/run_log.h"

namespace {

[[nodiscard]] RunOutcome LaunchFailure(DWORD error, uint32_t file_not_found_code,
                                       uint32_t path_not_found_code, uint32_t launch_failed_code) {
  // The two not-found outcomes carry their own error code along; nothing relies on it.
  if (error == ERROR_FILE_NOT_FOUND) return RunOutcome(file_not_found_code, error);
  if (error == ERROR_PATH_NOT_FOUND) return RunOutcome(path_not_found_code, error);
  return RunOutcome(launch_failed_code, error);
}

// Waits for the process to end and reads its exit code; the caller closes the handle.
[[nodiscard]] RunOutcome WaitForExitCode(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
    return RunOutcome(EXIT_WAIT_FAILED, GetLastError());
  }
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process, &exit_code)) {
    return RunOutcome(EXIT_WAIT_FAILED, GetLastError());
  }
  LogChildEnded(exit_code);
  return RunOutcome(exit_code);
}

}  // namespace

RunOutcome LaunchAndWait(const wchar_t* application, BoundedString<1040>& command_line,
                         uint32_t file_not_found_code, uint32_t path_not_found_code,
                         uint32_t launch_failed_code, FileHandle& started_with) {
  STARTUPINFOW startup_info;
  FillBytes(&startup_info, 0, sizeof(startup_info));
  startup_info.cb = sizeof(startup_info);
  PROCESS_INFORMATION process_information;
  FillBytes(&process_information, 0, sizeof(process_information));

  const BOOL started =
      CreateProcessW(application, command_line.Data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &startup_info, &process_information);
  // Held until now, so that nothing could replace the file between its write and this start;
  // letting go keeps the last error.
  started_with.Reset();
  if (!started) {
    return LaunchFailure(GetLastError(), file_not_found_code, path_not_found_code,
                         launch_failed_code);
  }
  LogChildStarted(process_information.dwProcessId);
  const ObjectHandle process(process_information.hProcess);
  ObjectHandle thread(process_information.hThread);
  thread.Reset();  // Only the process is waited for.
  return WaitForExitCode(process.Get());
}
