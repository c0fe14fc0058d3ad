// StartSetup: start the payload's setup with the archive's path and the bootstrapper's own
// arguments, and take its exit code.
#pragma once

#include "base/run_outcome.h"
#include "cleanup/run_holds.h"
#include "settings/installer_settings.h"
#include "text/bounded_string.h"

// Runs setup_path with the command line
//   "<setup_path>" --install-archive="<archive_path>"        (archive_is_packed)
//   "<setup_path>" --uncompressed-archive="<archive_path>"   (otherwise)
// followed by --previous-version="<text>" when the settings have a previous version (an empty
// text counts), then the bootstrapper's own arguments. Returns setup's exit code as {code, 0},
// {EXIT_COMMAND_TOO_LONG, 0} without starting anything when the switches and the own arguments
// do not fit 1039 units, or a launch failure (122, 123, 124) or wait failure (107) of
// LaunchAndWait. The setup's hold in holds is let go once CreateProcessW has returned. The
// archive's is let go before, when the work directory is protected; otherwise it stays while
// setup runs (setup may read the archive only with read sharing then), for the cleanup to let go.
[[nodiscard]] RunOutcome StartSetup(const InstallerSettings& settings,
                                    const BoundedString<260>& archive_path,
                                    const BoundedString<260>& setup_path, bool archive_is_packed,
                                    RunHolds& holds);
