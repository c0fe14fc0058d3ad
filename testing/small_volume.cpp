// Test support: the small volume and filling it.
#include "testing/small_volume.h"

#include <windows.h>

#include "testing/platform.h"
#include "testing/suite_volumes.h"

std::string NoSmallVolumeReason() {
  if (platform::IsWine()) {
    return "this check needs the small volume that CTest's small_volume fixture mounts as a "
           "tmpfs, and mounting it needs root (run ./cmake/test.sh as root or with sudo)";
  }
  // The lead must stay directly before the ": ", because ReasonLead cuts there and the runner's
  // --no-windows-skips compares that lead with kOnlyWindowsReason.
  return std::string(platform::kOnlyWindowsReason) +
         ": no small volume given: run the suite runner with --small-volume X: for a volume of "
         "at most 4 MiB";
}

std::wstring SmallVolumeRoot() {
  wchar_t value[MAX_PATH] = {};
  const DWORD units = GetEnvironmentVariableW(suite_volumes::kSmallVolumeVariable, value, MAX_PATH);
  // Zero means the variable is unset or empty; a value too long for the buffer gives the size it
  // needs. The limit of MAX_PATH - 1 also leaves room for the backslash added below.
  if (units == 0 || units >= MAX_PATH - 1) return std::wstring();
  // CTest names the drive ("v:"), the suite runner its root ("V:\").
  std::wstring root(value, units);
  if (root.back() != L'\\') root += L'\\';
  ULARGE_INTEGER total_bytes = {};
  // The size itself is not used: the call only shows whether a volume answers at that root.
  if (!GetDiskFreeSpaceExW(root.c_str(), nullptr, &total_bytes, nullptr)) return std::wstring();
  return root;
}

bool FillVolume(const std::wstring& filler_path) {
  const HANDLE filler = CreateFileW(filler_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (filler == INVALID_HANDLE_VALUE) return false;
  const std::string chunk(64 * 1024, 'f');
  // Each size repeats until a write fails or falls short, then halves. With 100 KiB free, one 64
  // KiB and one 32 KiB write go in, and smaller ones take the rest; after single bytes, 1 / 2
  // gives 0 and ends the loop.
  for (DWORD chunk_bytes = 64 * 1024; chunk_bytes != 0; chunk_bytes /= 2) {
    DWORD written_bytes = 0;
    while (WriteFile(filler, chunk.data(), chunk_bytes, &written_bytes, nullptr) &&
           written_bytes == chunk_bytes) {
    }
  }
  CloseHandle(filler);
  return true;
}
