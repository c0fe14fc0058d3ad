// Setup's command line and launch.
#include "setup/start_setup.h"

#include "runlog/run_log.h"
#include "setup/child_process.h"
#include "setup/command_line.h"

namespace {

// The quoted setup path and the archive switch.
[[nodiscard]] bool BuildArchiveSwitch(BoundedString<1040>& command_line,
                                      const BoundedString<260>& archive_path,
                                      const BoundedString<260>& setup_path,
                                      bool archive_is_packed) {
  const wchar_t* const pieces[] = {
      kQuote,
      setup_path.Data(),
      kQuote,
      kSwitchStart,
      archive_is_packed ? L"install-archive" : L"uncompressed-archive",
      kEqualsAndQuote,
      archive_path.Data(),
      kQuote,
  };
  return BuildCommandLine(command_line, pieces);
}

// The previous-version switch, with the text between plain double quotes.
[[nodiscard]] bool AppendPreviousVersionSwitch(BoundedString<1040>& command_line,
                                               const wchar_t* previous_version) {
  const wchar_t* const pieces[] = {
      kSwitchStart, L"previous-version", kEqualsAndQuote, previous_version, kQuote,
  };
  return AppendPieces(command_line, pieces);
}

}  // namespace

RunOutcome StartSetup(const InstallerSettings& settings, const BoundedString<260>& archive_path,
                      const BoundedString<260>& setup_path, bool archive_is_packed,
                      RunHolds& holds) {
  BoundedString<1040> command_line;
  if (!BuildArchiveSwitch(command_line, archive_path, setup_path, archive_is_packed)) {
    return RunOutcome(EXIT_COMMAND_TOO_LONG);
  }
  if (settings.previous_version != nullptr &&
      !AppendPreviousVersionSwitch(command_line, settings.previous_version)) {
    return RunOutcome(EXIT_COMMAND_TOO_LONG);
  }
  if (!AppendOwnArguments(command_line, settings.command_line)) {
    return RunOutcome(EXIT_COMMAND_TOO_LONG);
  }
  LogChildCommandLine("setup", command_line.Data());
  // Setup reads the archive while it runs. Where the work directory's access-control list keeps
  // others out, setup may open it as it likes; elsewhere only the hold does, until setup ends.
  if (holds.work_dir_protected) holds.archive.Reset();
  return LaunchAndWait(setup_path.Data(), command_line, EXIT_SETUP_FILE_NOT_FOUND,
                       EXIT_SETUP_PATH_NOT_FOUND, EXIT_SETUP_LAUNCH_FAILED, holds.setup);
}
