// LaunchAndWait: run one child process without a window and take its exit code.
#pragma once

#include <stdint.h>

#include "base/owner.h"
#include "base/run_outcome.h"
#include "text/bounded_string.h"

// Starts application with command_line (a writable buffer, as CreateProcessW may change it),
// with no window, no inherited handles, and the bootstrapper's own environment and current
// directory; waits for it without a time limit. Success: {the child's exit code, 0}, whatever
// that code is. A start that fails with ERROR_FILE_NOT_FOUND gives {file_not_found_code,
// ERROR_FILE_NOT_FOUND}, with ERROR_PATH_NOT_FOUND {path_not_found_code, ERROR_PATH_NOT_FOUND},
// with any other error {launch_failed_code, that error}; a failed wait or exit-code read gives
// {EXIT_WAIT_FAILED, the last error}. started_with is the hold on the payload file the child is
// started with (setup itself, or the patch for the previous version's setup): held until
// CreateProcessW has returned, so that nothing can replace the file before the child starts,
// and let go then, started or not, so that the child may open it as it likes.
[[nodiscard]] RunOutcome LaunchAndWait(const wchar_t* application,
                                       BoundedString<1040>& command_line,
                                       uint32_t file_not_found_code, uint32_t path_not_found_code,
                                       uint32_t launch_failed_code, FileHandle& started_with);
