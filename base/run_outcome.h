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

// The bootstrapper's own exit codes, EXIT_SETTINGS_FAILED (101) to EXIT_NEW_SETUP_HOLD_FAILED
// (125). Every other non-zero exit code is a child's, passed on.
#define EXIT_CODE(name, value) constexpr uint32_t EXIT_##name = value;
#include "base/exit_codes.def"
#undef EXIT_CODE
