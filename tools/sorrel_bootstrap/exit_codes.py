"""The bootstrapper's exit codes as one table, in the forms deployment tools take.

The table must match the EXIT_... constants of the image's code and the README's table; a test
holds all three together.
"""

import collections
import json

ExitCode = collections.namedtuple("ExitCode", "code name meaning winget_response")

SUCCESS = 0
# The bootstrapper's own codes. Every other code is setup's (or, on the patching path, the
# previous version's setup's), passed through unchanged.
OWN_CODES = (
    ExitCode(101, "EXIT_SETTINGS_FAILED",
             "the process command line could not be split into arguments", "invalidParameter"),
    ExitCode(105, "EXIT_COMMAND_TOO_LONG",
             "a child's command line does not fit 1039 characters: setup's switches (quoted setup "
             "path, archive switch, previous-version switch), or those of the previous version's "
             "setup, with the bootstrapper's own arguments behind them; nothing was started",
             "contactSupport"),
    ExitCode(107, "EXIT_WAIT_FAILED",
             "a child was started, but waiting for it or reading its exit code failed",
             "contactSupport"),
    ExitCode(108, "EXIT_PATH_TOO_LONG",
             "a path does not fit 259 characters: the work directory beside the executable, the "
             "archive or setup path, the new setup path on the patching path; also the "
             "bootstrapper's own file name when it is longer than 259 characters, cannot be "
             "read, or holds no backslash (the run stops before anything is created)",
             "contactSupport"),
    ExitCode(109, "EXIT_WORK_DIR_FAILED", "no work directory could be created in 10 attempts",
             "contactSupport"),
    ExitCode(110, "EXIT_PRODUCT_KEY_FAILED",
             "the installed previous version's \"UninstallString\" could not be read, is not an "
             "absolute path with a drive letter, or was not looked for: a run elevated through "
             "UAC makes no per-user (HKEY_CURRENT_USER) lookup, and an image whose product key is "
             "not a key path makes none at all", "missingDependency"),
    ExitCode(111, "EXIT_PREVIOUS_SETUP_MISMATCH",
             "the installed previous version is not the one the setup patch was made for",
             "missingDependency"),
    ExitCode(112, "EXIT_ARCHIVE_FAILED",
             "the archive was not unpacked (missing, badly named payload, or not written)",
             "contactSupport"),
    ExitCode(115, "EXIT_SETUP_FAILED",
             "setup was not unpacked (missing, badly named payload, or its cabinet could not be "
             "expanded)", "contactSupport"),
    ExitCode(116, "EXIT_SETUP_WRITE_FAILED", "writing the setup file failed", "contactSupport"),
    ExitCode(117, "EXIT_WORK_DIR_SECURITY_FAILED",
             "building the work directory's access-control list failed", "contactSupport"),
    ExitCode(118, "EXIT_UNSUPPORTED_MODE",
             "\"--cleanup\" or \"--sorrel-frame\" was given; nothing was done", "invalidParameter"),
    ExitCode(119, "EXIT_PATCHER_FILE_NOT_FOUND", "the previous version's setup was not found",
             "missingDependency"),
    ExitCode(120, "EXIT_PATCHER_PATH_NOT_FOUND",
             "the previous version's setup's directory was not found", "missingDependency"),
    ExitCode(121, "EXIT_PATCHER_LAUNCH_FAILED",
             "starting the previous version's setup failed otherwise", "contactSupport"),
    ExitCode(122, "EXIT_SETUP_FILE_NOT_FOUND", "setup was not found", "contactSupport"),
    ExitCode(123, "EXIT_SETUP_PATH_NOT_FOUND", "setup's directory was not found",
             "contactSupport"),
    ExitCode(124, "EXIT_SETUP_LAUNCH_FAILED", "starting setup failed otherwise", "contactSupport"),
    ExitCode(125, "EXIT_NEW_SETUP_HOLD_FAILED",
             "the new setup that the previous version's setup wrote could not be held (another "
             "process still had it open); it was not started", "contactSupport"),
)
# Codes setup may end with that deployment tools read by convention (Windows Installer's), passed
# through by the bootstrapper; the bootstrapper itself never produces them.
PASSED_THROUGH = (
    (SUCCESS, "success"), (1707, "success"), (3010, "softReboot"), (1641, "hardReboot"),
    (1618, "retry"),
)
# The same codes as winget's ExpectedReturnCodes name them (success needs no entry there).
PASSED_THROUGH_WINGET = ((3010, "rebootRequiredToFinish"), (1641, "rebootInitiated"),
                         (1618, "installInProgress"))
FORMATS = ("markdown", "json", "intune", "winget")


def markdown():
    rows = ["| Code | Name | Meaning |", "|---|---|---|"]
    rows += ["| %d | `%s` | %s |" % (c.code, c.name, c.meaning) for c in OWN_CODES]
    return "\n".join(rows) + "\n"


def as_json():
    return json.dumps({
        "format_version": 1,
        "success": SUCCESS,
        "own_codes": [{"code": c.code, "name": c.name, "meaning": c.meaning} for c in OWN_CODES],
        "other_codes": "setup's exit code, passed through unchanged",
    }, indent=2, sort_keys=True) + "\n"


def intune():
    """An Intune Win32 app's return-code list: setup's conventional codes, then the
    bootstrapper's own codes as failures."""
    entries = [{"returnCode": code, "type": kind} for code, kind in PASSED_THROUGH]
    entries += [{"returnCode": c.code, "type": "failed"} for c in OWN_CODES]
    return json.dumps(entries, indent=2, sort_keys=True) + "\n"


def winget_entries():
    """(code, ReturnResponse, what it is) of a winget manifest's ExpectedReturnCodes: the
    bootstrapper's own codes, then setup's conventional ones, which pass through unchanged."""
    entries = [(c.code, c.winget_response, c.name) for c in OWN_CODES]
    entries += [(code, response, "setup's, passed through")
                for code, response in PASSED_THROUGH_WINGET]
    return entries


def winget():
    """The ExpectedReturnCodes block of a winget installer manifest."""
    lines = ["ExpectedReturnCodes:"]
    for code, response, what in winget_entries():
        lines.append("  - InstallerReturnCode: %d  # %s" % (code, what))
        lines.append("    ReturnResponse: %s" % response)
    return "\n".join(lines) + "\n"


def render(form):
    return {"markdown": markdown, "json": as_json, "intune": intune, "winget": winget}[form]()
