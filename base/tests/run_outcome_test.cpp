// The outcome record and the bootstrapper's own exit codes, which vendors' updaters read.
#include "base/run_outcome.h"

#include <gtest/gtest.h>

namespace {

// Declaring the records constexpr makes the compiler run all three constructors, so one that stops
// being usable in a constant expression breaks the build before any check runs.
TEST(RunOutcomeTest, ConstructionSetsBothFields) {
  constexpr RunOutcome initial;
  EXPECT_EQ(initial.exit_code, 0u);
  EXPECT_EQ(initial.windows_error, 0u);
  EXPECT_TRUE(initial.Succeeded());
  constexpr RunOutcome code_only(EXIT_ARCHIVE_FAILED);
  EXPECT_EQ(code_only.exit_code, 112u);
  EXPECT_EQ(code_only.windows_error, 0u);
  EXPECT_FALSE(code_only.Succeeded());
  // The error value has its top bit set and four different bytes, so a narrowed field or swapped
  // arguments would show up in the two checks below.
  constexpr RunOutcome with_error(EXIT_SETTINGS_FAILED, 0xDEADBEEF);
  EXPECT_EQ(with_error.exit_code, 101u);
  EXPECT_EQ(with_error.windows_error, 0xDEADBEEFu);
  // A child's exit code of any 32-bit value is carried whole.
  EXPECT_EQ(RunOutcome(0xC0000005u).exit_code, 0xC0000005u);
  // Two 4-byte fields make 8; a third field would stop the build here.
  static_assert(sizeof(RunOutcome) == 8);
}

// The expected numbers are literals, kept apart from exit_codes.def, so renumbering a code there
// fails its row here. Nothing walks that list: a new code is checked only once it has a row of its
// own.
TEST(RunOutcomeTest, ExitCodesHaveTheirPublishedValues) {
  struct Case {
    const char* name;
    uint32_t value;
    uint32_t expected;
  };
  const Case cases[] = {
      {"EXIT_SETTINGS_FAILED", EXIT_SETTINGS_FAILED, 101},
      {"EXIT_COMMAND_TOO_LONG", EXIT_COMMAND_TOO_LONG, 105},
      {"EXIT_WAIT_FAILED", EXIT_WAIT_FAILED, 107},
      {"EXIT_PATH_TOO_LONG", EXIT_PATH_TOO_LONG, 108},
      {"EXIT_WORK_DIR_FAILED", EXIT_WORK_DIR_FAILED, 109},
      {"EXIT_PRODUCT_KEY_FAILED", EXIT_PRODUCT_KEY_FAILED, 110},
      {"EXIT_PREVIOUS_SETUP_MISMATCH", EXIT_PREVIOUS_SETUP_MISMATCH, 111},
      {"EXIT_ARCHIVE_FAILED", EXIT_ARCHIVE_FAILED, 112},
      {"EXIT_SETUP_FAILED", EXIT_SETUP_FAILED, 115},
      {"EXIT_SETUP_WRITE_FAILED", EXIT_SETUP_WRITE_FAILED, 116},
      {"EXIT_WORK_DIR_SECURITY_FAILED", EXIT_WORK_DIR_SECURITY_FAILED, 117},
      {"EXIT_UNSUPPORTED_MODE", EXIT_UNSUPPORTED_MODE, 118},
      {"EXIT_PATCHER_FILE_NOT_FOUND", EXIT_PATCHER_FILE_NOT_FOUND, 119},
      {"EXIT_PATCHER_PATH_NOT_FOUND", EXIT_PATCHER_PATH_NOT_FOUND, 120},
      {"EXIT_PATCHER_LAUNCH_FAILED", EXIT_PATCHER_LAUNCH_FAILED, 121},
      {"EXIT_SETUP_FILE_NOT_FOUND", EXIT_SETUP_FILE_NOT_FOUND, 122},
      {"EXIT_SETUP_PATH_NOT_FOUND", EXIT_SETUP_PATH_NOT_FOUND, 123},
      {"EXIT_SETUP_LAUNCH_FAILED", EXIT_SETUP_LAUNCH_FAILED, 124},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every changed code, each
    // under its traced name.
    EXPECT_EQ(row.value, row.expected);
  }
}

}  // namespace
