// RunOutcome: the result every stage returns, and the bootstrapper's own exit codes.
#pragma once

#include <stdint.h>

// The result of one stage. Only exit_code leaves the process; windows_error stays inside it.
struct RunOutcome {
  uint32_t exit_code;
  uint32_t windows_error;

  constexpr RunOutcome() : exit_code(0), windows_error(0) {}
  constexpr explicit RunOutcome(uint32_t code) : exit_code(code), windows_error(0) {}
  constexpr RunOutcome(uint32_t code, uint32_t error) : exit_code(code), windows_error(error) {}

  // A stage has succeeded when its exit code is 0; any other value ends the run.
  constexpr bool Succeeded() const { return exit_code == 0; }
};

// The bootstrapper's own exit codes. Every other non-zero exit code is a child's, passed on.
constexpr uint32_t EXIT_SETTINGS_FAILED = 101;
constexpr uint32_t EXIT_COMMAND_TOO_LONG = 105;
constexpr uint32_t EXIT_WAIT_FAILED = 107;
constexpr uint32_t EXIT_PATH_TOO_LONG = 108;
constexpr uint32_t EXIT_WORK_DIR_FAILED = 109;
constexpr uint32_t EXIT_PRODUCT_KEY_FAILED = 110;
constexpr uint32_t EXIT_PREVIOUS_SETUP_MISMATCH = 111;
constexpr uint32_t EXIT_ARCHIVE_FAILED = 112;
constexpr uint32_t EXIT_SETUP_FAILED = 115;
constexpr uint32_t EXIT_SETUP_WRITE_FAILED = 116;
constexpr uint32_t EXIT_WORK_DIR_SECURITY_FAILED = 117;
constexpr uint32_t EXIT_UNSUPPORTED_MODE = 118;
constexpr uint32_t EXIT_PATCHER_FILE_NOT_FOUND = 119;
constexpr uint32_t EXIT_PATCHER_PATH_NOT_FOUND = 120;
constexpr uint32_t EXIT_PATCHER_LAUNCH_FAILED = 121;
constexpr uint32_t EXIT_SETUP_FILE_NOT_FOUND = 122;
constexpr uint32_t EXIT_SETUP_PATH_NOT_FOUND = 123;
constexpr uint32_t EXIT_SETUP_LAUNCH_FAILED = 124;
