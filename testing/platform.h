// The platform the tests run on, decided in this one place, and every way in which Wine and
// Windows differ where the tests look, each named once with its reason. A test that meets a
// difference expects the running platform's own behaviour (IsWine() picks the expectation) or,
// where only one platform can show something, skips on the other with the reason given here.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace platform {

// True when the process runs under Wine: Wine's ntdll exports wine_get_version, Windows' does
// not. Decided once per process.
bool IsWine();

// "Wine <version>" or "Windows <major>.<minor>.<build>", for reports.
std::string Name();

// The lead of the reason of every skip of a check that only Windows can show: under Wine
// (SKIP_UNDER_WINE), and on Windows when the machine lacks what the check needs (a FAT volume, a
// small volume, a second local user, a network share), which a machine prepared for the suite
// gives it. The suite runner counts skips by the lead of their reasons (the text before the first
// ": ") and with --no-windows-skips fails every program in which a case skipped with this one.
constexpr char kOnlyWindowsReason[] = "only Windows can show this";

enum class Difference {
  // NTFS stores a directory's DACL as CreateDirectoryW was given it and reports it back; Wine
  // keeps no access-control lists on files, so what it reports is not what was applied.
  kFileAccessControlLists,
  // Windows enforces control-flow guard in an image built with it and reports the policy through
  // GetProcessMitigationPolicy; Wine neither enforces nor reports it.
  kControlFlowGuard,
  // Windows loads a DLL of a system name from the system directory only when the image's own
  // rules say so (known DLLs, the delay-load helper's and LoadLibraryExW's search flags), so a
  // DLL planted beside the executable shows whether those rules hold. Wine always prefers its
  // own built-in library for such a name, whatever lies beside the executable.
  kPlantedSystemLibraries,
  // Wine prefers its built-in cabinet.dll even when a cabinet.dll elsewhere is asked for by full
  // path; a native-first DLL override (a Wine registry setting) makes it load the file asked
  // for, which Windows does without one. Wine's FDI also takes a -1 from the callback after the
  // first file as success and reports the end of a file whose data it could not expand; the
  // product's callbacks are written for both.
  kCabinetLibrary,
  // FindResourceW upper-cases a string name and compares it exactly with the stored name, on
  // Windows and Wine alike, so a name stored with lower-case letters is never found. The
  // platforms differ in what stores names: Wine's UpdateResourceW upper-cases them as the
  // resource compilers do, Windows' stores them as given. The tests therefore make a mixed-case
  // name by editing a module's bytes, which behaves alike on both.
  kResourceNameCase,
  // Wine gives a console child started with CREATE_NO_WINDOW a conhost.exe that keeps the
  // child's current directory open for a moment after the child has ended, so a folder it ran in
  // cannot be removed at once. Fixture children that stand in for setup are therefore built for
  // the GUI subsystem, which behaves alike on both.
  kConsoleChildConhost,
  // Windows empties the working set on SetProcessWorkingSetSize(-1, -1) and reports the figures
  // through GetProcessMemoryInfo; Wine accepts the call and changes nothing.
  kWorkingSetTrim,
  // Wine reports FILE_ATTRIBUTE_ARCHIVE on every regular file, whatever was set; Windows keeps
  // the bits that were set.
  kArchiveAttribute,
  // Wine cannot set a file's creation time on Linux; it stays the time the file was made.
  kCreationTime,
  // Wine opens a file whose deletion is pending again and accepts another delete request;
  // Windows refuses the open with ERROR_ACCESS_DENIED.
  kDeletePendingReopen,
  // Wine reports a write that a full volume can take only in part as a success with a short
  // count; Windows fails the whole write with ERROR_DISK_FULL.
  kShortWriteOnFullVolume,
  // Wine's symbolic links are Unix ones: a link opened without FILE_FLAG_OPEN_REPARSE_POINT is
  // deleted as the link too, where Windows would reach the target. Windows lets only an
  // elevated process, or any process in Developer Mode, create symbolic links.
  kSymbolicLinks,
  // Windows refuses to rename a directory while a file or directory anywhere below it is open,
  // so a work directory that is held pins every folder above it; Wine renames such a directory
  // as Unix does. The work directory itself, held without delete sharing, cannot be renamed on
  // either.
  kRenameAboveOpenFiles,
  // Wine 8 makes no junctions (FSCTL_SET_REPARSE_POINT with a mount-point record gives
  // ERROR_NOT_SUPPORTED); Windows makes them without any privilege.
  kJunctions,
  // Windows grants an oplock through FSCTL_REQUEST_OPLOCK and makes an open that would break it
  // wait for the holder's acknowledgement unless the open asks to complete at once; Wine grants
  // no oplocks.
  kOplocks,
  // Wine sets the time zone from the TZ environment variable; Windows ignores TZ and uses the
  // machine's zone.
  kTimeZoneFromEnvironment,
  // Wine defines drive letters at run time through an extension of its mount manager (a CD-ROM
  // drive mapped to a folder, a tmpfs as a small volume); Windows has no such request, so a
  // volume without persistent ACLs or a small volume must be given to the suite runner.
  kRunTimeDrives,
  // Windows refuses, with ERROR_ELEVATION_REQUIRED, to start a program whose manifest asks for
  // elevation from a process that runs without it; Wine starts it (every process has the full
  // token of a user whom UAC splits).
  kElevationRequired,
  // Windows starts a program as another local user after LogonUserW and enforces the ACLs of
  // files against that user; Wine has one user and keeps no ACLs on files.
  kSecondUser,
  // Windows runs a program from an SMB share, where the server applies a descriptor given to
  // the files made there; Wine reaches no SMB share.
  kNetworkShares,
  // Wine's user is an administrator, so HKEY_LOCAL_MACHINE is writable; on Windows a standard
  // user, and an administrator without elevation, may not write it.
  kMachineKeyWrites,
  // Not a difference: HKEY_CURRENT_USER\Software is one key in both registry views and
  // HKEY_LOCAL_MACHINE\Software is redirected to Wow6432Node in the 32-bit view, on Windows and
  // Wine alike. Named so that the tests of the views say why one expectation serves both.
  kRegistryViews,
};

// The reason text of a difference, for messages and skips.
const char* Reason(Difference difference);

// True when this process may create keys under HKEY_LOCAL_MACHINE\Software.
bool CanWriteMachineKeys();

}  // namespace platform

// Skips the running test under Wine, naming the difference: for what only Windows can show.
#define SKIP_UNDER_WINE(difference)                      \
  if (::platform::IsWine())                              \
  GTEST_SKIP() << ::platform::kOnlyWindowsReason << ": " \
               << ::platform::Reason(::platform::Difference::difference)

// Skips the running test on Windows when the machine was not given what it needs (what says
// how to give it): for a check that only a prepared Windows machine can make.
#define SKIP_WITHOUT_WINDOWS_SETUP(what) \
  GTEST_SKIP() << ::platform::kOnlyWindowsReason << ": " << what

// Skips the running test when HKEY_LOCAL_MACHINE cannot be written (it needs elevation).
#define SKIP_WITHOUT_MACHINE_KEY_WRITES()                         \
  if (!::platform::CanWriteMachineKeys())                         \
  GTEST_SKIP() << "needs elevation (writes HKEY_LOCAL_MACHINE): " \
               << ::platform::Reason(::platform::Difference::kMachineKeyWrites)
