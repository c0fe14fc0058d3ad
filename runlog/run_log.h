// The opt-in run log: when SORREL_BOOTSTRAP_LOG names a file at start, the run appends one UTF-8
// line per event to it, so that an administrator can tell why a run ended as it did.
//
// Every function here does nothing at all while no log is open, and none of them changes the
// run: a log that cannot be opened or written is given up on silently, and each function keeps
// the thread's last error as it found it. The log is process-wide state, which suits the
// image's single thread.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "base/run_outcome.h"

// One event line, built from format: %s (ASCII text), %w (UTF-16 text), %u (uint32_t), %e
// (", Windows error N: the system's text" for a uint32_t error, its inserts left out; nothing
// for 0); a null text prints nothing, and invisible characters come out escaped. The events
// below are the only callers.
void LogEvent(const char* format, ...);

// Reads SORREL_BOOTSTRAP_LOG; when it names a file that can be opened for appending, opens it
// and writes the start line: the executable's full path, the fixed file version of its own
// version block (a vendor's, once packed with one; "none" without a block), the raw command
// line. No log when the variable is unset, empty or longer than 259 units; when the path is not
// a full path on a local fixed drive ("X:\..."); when a folder on it is named like a work
// directory, is a reparse point, or an open would wait for an oplock's break; when the log is
// a reparse point or has more than one link; and in a run elevated through UAC.
void OpenRunLog(HMODULE module);

// Where system_level came from, when it is set: the switch or the environment variable.
void LogSettings(bool system_level, bool system_level_by_switch, bool cleanup_enabled,
                 const wchar_t* previous_version);

// The work directory made (error 0), or the last attempt and its error when none was.
void LogWorkDirectory(const wchar_t* path, uint32_t error, bool volume_keeps_acls);

// A payload file written: role ("archive" or "setup"), resource type and name, size, where it
// went.
void LogPayloadFile(const char* role, const wchar_t* type, const wchar_t* name, uint64_t size_bytes,
                    const wchar_t* path);

// The cabinet-form setup's first file, expanded whole to path.
inline void LogCabinetExpanded(const wchar_t* path, uint32_t size_bytes) {
  LogEvent("cabinet: first file, %u bytes, expanded to %w", size_bytes, path);
}

// The registered setup of the previous version as the lookup left it: found, not readable
// (the outcome's error), or not for this patch's previous version; product_key is the key
// looked in, null when the image's own key is malformed.
void LogPreviousSetup(bool system_level, const wchar_t* previous_version,
                      const wchar_t* product_key, const RunOutcome& outcome, const wchar_t* path);

// The bootstrapper's own arguments did not fit behind a child's switches and were left off.
void LogOwnArgumentsLeftOff(const wchar_t* arguments);

// A child ("setup" or "previous version's setup") about to be started with its command line;
// then its process id, and its exit code.
void LogChildCommandLine(const char* child, const wchar_t* command_line);
void LogChildStarted(uint32_t process_id);
void LogChildEnded(uint32_t exit_code);

// One deletion: gone or left, after how many waits, and for a path left the error that ended
// the tries.
inline void LogDeletion(const wchar_t* path, bool gone, uint32_t waits, uint32_t error) {
  if (gone) return LogEvent("deletion: %w gone after %u waits", path, waits);
  LogEvent("deletion: %w left after %u waits%e", path, waits, error);
}

// ERROR_ELEVATION_REQUIRED, which the tool chain's headers lack: CreateProcessW refuses a program
// whose manifest asks for elevation, or that installer detection flags, to a process that runs
// without it.
constexpr uint32_t kErrorElevationRequired = 740;

// The end line: the exit code with its name, or passed on from a child, and for the
// bootstrapper's own failures the Windows error with the system's text for it, and for error 740
// what it means and what to do. Closes the log.
void LogRunEnd(const RunOutcome& outcome);
