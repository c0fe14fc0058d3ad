// Setup patching step: the previous version's setup turns the patch into the new setup.
#include "setup/setup_patch.h"

#include "base/held_files.h"
#include "cleanup/delete_robustly.h"
#include "runlog/run_log.h"
#include "setup/child_process.h"
#include "setup/command_line.h"
#include "setup/previous_setup.h"

namespace {

// The quote that closes a path and the start of the next switch, as one piece.
constexpr wchar_t kQuoteAndSwitchStart[] = L"\" --";
constexpr wchar_t kUpdateSetupSwitch[] = L"update-setup-exe";
constexpr wchar_t kNewSetupSwitch[] = L"new-setup-exe";

constexpr size_t UnitsOf(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Three paths of at most 259 units each and the fixed pieces always fit the command line, so
// building it cannot fail.
static_assert(3 * (BoundedString<260>::kCapacity - 1) + 2 * UnitsOf(kQuote) +
                      2 * UnitsOf(kQuoteAndSwitchStart) + UnitsOf(kUpdateSetupSwitch) +
                      UnitsOf(kNewSetupSwitch) + 2 * UnitsOf(kEqualsAndQuote) <=
                  BoundedString<1040>::kCapacity - 1,
              "the patching command line must always fit");

void BuildPatcherCommandLine(BoundedString<1040>& command_line,
                             const BoundedString<260>& previous_setup_path,
                             const BoundedString<260>& setup_path,
                             const BoundedString<260>& new_setup_path) {
  const wchar_t* const pieces[] = {
      kQuote,
      previous_setup_path.Data(),
      kQuoteAndSwitchStart,
      kUpdateSetupSwitch,
      kEqualsAndQuote,
      setup_path.Data(),
      kQuoteAndSwitchStart,
      kNewSetupSwitch,
      kEqualsAndQuote,
      new_setup_path.Data(),
      kQuote,
  };
  // Always fits (see the static_assert above).
  static_cast<void>(BuildCommandLine(command_line, pieces));
}

// Holds the new setup that the previous version's setup wrote. One that is missing or cannot be
// held ends the run: no other file may come to stand at its name before setup starts.
[[nodiscard]] RunOutcome HoldNewSetup(const BoundedString<260>& new_setup_path,
                                      FileHandle& setup_hold) {
  if (HoldFile(new_setup_path.Data(), setup_hold)) return RunOutcome();
  const DWORD error = GetLastError();
  // What its start would have reported, had nothing come in between.
  if (error == ERROR_FILE_NOT_FOUND) return RunOutcome(EXIT_SETUP_FILE_NOT_FOUND, error);
  return RunOutcome(EXIT_NEW_SETUP_HOLD_FAILED, error);
}

}  // namespace

// Out of line: inlined into the driver, its outcomes would each take a copy of the steps after
// it.
[[gnu::noinline]] RunOutcome UpdateSetupFromPatch(const InstallerSettings& settings,
                                                  const BoundedString<260>& setup_path,
                                                  const BoundedString<260>& new_setup_path,
                                                  RunHolds& holds) {
  BoundedString<260> previous_setup_path;
  const RunOutcome found = FindPreviousSetup(settings.system_level, settings.previous_version,
                                             settings.product_key, previous_setup_path);
  if (!found.Succeeded()) return found;

  BoundedString<1040> command_line;
  BuildPatcherCommandLine(command_line, previous_setup_path, setup_path, new_setup_path);
  // Like a failed lookup, arguments that do not fit start nothing and leave the patch.
  if (!AppendOwnArguments(command_line, settings.command_line)) {
    return RunOutcome(EXIT_COMMAND_TOO_LONG);
  }
  LogChildCommandLine("previous version's setup", command_line.Data());
  // The previous version's setup is started with the patch alone.
  RunOutcome outcome =
      LaunchAndWait(previous_setup_path.Data(), command_line, EXIT_PATCHER_FILE_NOT_FOUND,
                    EXIT_PATCHER_PATH_NOT_FOUND, EXIT_PATCHER_LAUNCH_FAILED, holds.setup);
  // The previous version's setup, another program, wrote the new setup: held from the moment it
  // has ended until setup starts, before anything else is done.
  if (outcome.Succeeded()) outcome = HoldNewSetup(new_setup_path, holds.setup);
  // The patch goes whatever the previous setup did; whether the deletion worked changes nothing.
  static_cast<void>(DeleteRobustly(setup_path.Data()));
  return outcome;
}
