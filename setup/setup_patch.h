// UpdateSetupFromPatch: have the installed previous version's setup build the new setup from
// the setup patch.
#pragma once

#include "base/run_outcome.h"
#include "cleanup/run_holds.h"
#include "settings/installer_settings.h"
#include "text/bounded_string.h"

// Finds the previous version's setup (FindPreviousSetup); a failed lookup (110, 111) is
// returned at once and the patch stays. Otherwise runs that setup as
//   "<previous setup>" --update-setup-exe="<setup_path>" --new-setup-exe="<new_setup_path>"
// followed by the bootstrapper's own arguments (when they do not fit, {EXIT_COMMAND_TOO_LONG, 0}
// is returned without starting anything, and the patch stays), holds the new setup at once when
// that setup ended with 0, deletes the patch at setup_path whatever the launch gave, and returns
// the launch's outcome: {0, 0} when the previous version's setup ended with 0 and the new setup
// is held, its other exit codes unchanged, or 119, 120, 121, 107 from LaunchAndWait. A new setup
// that cannot be held is never started: {EXIT_SETUP_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND} when
// there is none, as its start would have reported, else {EXIT_NEW_SETUP_HOLD_FAILED, the hold's
// error}. holds.setup holds the patch on entry; it is let go once the previous version's setup
// has been started or has failed to start (it stays when the lookup fails or the own arguments do
// not fit), and after an exit code 0 it holds the new setup until setup is started.
[[nodiscard]] RunOutcome UpdateSetupFromPatch(const InstallerSettings& settings,
                                              const BoundedString<260>& setup_path,
                                              const BoundedString<260>& new_setup_path,
                                              RunHolds& holds);
