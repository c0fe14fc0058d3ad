// The installation driver: runs the stages of one installation in their fixed order.
#pragma once

#include <windows.h>

#include "base/run_outcome.h"

// Runs one installation from the executable image `module`; the outcome's exit code becomes the
// process exit code.
[[nodiscard]] RunOutcome RunInstaller(HMODULE module);
