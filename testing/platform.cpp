// The platform decision and the reasons of its differences.
#include "testing/platform.h"

namespace platform {

namespace {

using WineGetVersion = const char*(__cdecl*)();

// The export's presence is the whole test for Wine. IsWine needs only the pointer, while Name also
// calls it for the version text.
WineGetVersion WineVersionExport() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<WineGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
}

// RtlGetVersion reports the real version, which GetVersionExW hides from a program without a
// manifest that names the newer systems.
std::string WindowsVersion() {
  using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto rtl_get_version = reinterpret_cast<RtlGetVersionCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info = {};
  // The size must be filled in before the call, since it tells the function which form of the
  // structure it was given.
  info.dwOSVersionInfoSize = sizeof(info);
  // RtlGetVersion returns an NTSTATUS, where 0 means success, unlike the BOOL of most Win32 calls.
  if (rtl_get_version == nullptr || rtl_get_version(&info) != 0) return "unknown";
  // Major 10, minor 0 and build 19045 give "10.0.19045".
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

}  // namespace

// The answer cannot change while the process runs, so it is worked out at the first call and kept;
// the initialization of a local static is thread-safe.
bool IsWine() {
  static const bool is_wine = WineVersionExport() != nullptr;
  return is_wine;
}

// Gives text such as "Wine 8.0" or "Windows 10.0.19045", or "Windows unknown" when the version
// cannot be read.
std::string Name() {
  const WineGetVersion wine_version = WineVersionExport();
  if (wine_version != nullptr) return std::string("Wine ") + wine_version();
  return "Windows " + WindowsVersion();
}

const char* Reason(Difference difference) {
  switch (difference) {
    case Difference::kFileAccessControlLists:
      return "Wine keeps no access-control lists on files; NTFS stores and reports them";
    case Difference::kControlFlowGuard:
      return "Wine neither enforces nor reports control-flow guard";
    case Difference::kPlantedSystemLibraries:
      return "Wine always loads its own built-in library for a system DLL name, whatever lies "
             "beside the executable";
    case Difference::kCabinetLibrary:
      return "Wine prefers its built-in cabinet.dll over a file asked for by full path unless a "
             "native-first override is set";
    case Difference::kResourceNameCase:
      return "Wine's UpdateResourceW upper-cases resource names, Windows' stores them as given; "
             "FindResourceW upper-cases the name looked for on both";
    case Difference::kConsoleChildConhost:
      return "Wine's conhost.exe keeps a console child's current directory open for a moment "
             "after the child has ended";
    case Difference::kWorkingSetTrim:
      return "Wine ignores SetProcessWorkingSetSize(-1, -1) and reports no real working set";
    case Difference::kArchiveAttribute:
      return "Wine reports FILE_ATTRIBUTE_ARCHIVE on every regular file";
    case Difference::kCreationTime:
      return "Wine cannot set a file's creation time on Linux";
    case Difference::kDeletePendingReopen:
      return "Wine opens a file whose deletion is pending again; Windows refuses with "
             "ERROR_ACCESS_DENIED";
    case Difference::kShortWriteOnFullVolume:
      return "Wine reports a write that a full volume takes in part as a short success; Windows "
             "fails it whole with ERROR_DISK_FULL";
    case Difference::kSymbolicLinks:
      return "Wine's symbolic links are Unix ones; Windows creates symbolic links only when "
             "elevated or in Developer Mode";
    case Difference::kRenameAboveOpenFiles:
      return "Windows refuses to rename a directory while anything below it is open; Wine "
             "renames it as Unix does";
    case Difference::kElevationRequired:
      return "Wine starts a program whose manifest asks for elevation from any process; Windows "
             "refuses it to a process without elevation (ERROR_ELEVATION_REQUIRED)";
    case Difference::kSecondUser:
      return "Wine has one user and keeps no access-control lists on files";
    case Difference::kNetworkShares:
      return "Wine reaches no SMB share";
    case Difference::kJunctions:
      return "Wine 8 makes no junctions";
    case Difference::kOplocks:
      return "Wine grants no oplocks; Windows makes an open that breaks one wait unless it asks "
             "to complete at once";
    case Difference::kTimeZoneFromEnvironment:
      return "Wine takes the time zone from TZ; Windows ignores TZ";
    case Difference::kRunTimeDrives:
      return "drive letters defined at run time need Wine's mount manager; on Windows the "
             "suite runner is given the volume";
    case Difference::kMachineKeyWrites:
      return "HKEY_LOCAL_MACHINE is writable only with elevation on Windows; Wine's user is an "
             "administrator";
    case Difference::kRegistryViews:
      return "HKEY_CURRENT_USER\\Software is shared by both views and HKEY_LOCAL_MACHINE\\"
             "Software is redirected in the 32-bit view, on Windows and Wine alike";
  }
  return "unnamed difference";
}

bool CanWriteMachineKeys() {
  // Asking for the right to create subkeys creates nothing; it is granted exactly when a write
  // below HKEY_LOCAL_MACHINE\Software would be.
  HKEY key = nullptr;
  // Both rights are asked for together, so having just one of them makes the open fail.
  const LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key);
  // Every error counts as not writable, not only a refusal of access.
  if (status != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace platform
