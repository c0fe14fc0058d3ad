// Holds on written files: read access with read sharing alone, so that the only others who may
// open a held file are readers. A reader that asks for write or delete sharing is still let in;
// an open for writing or deleting, a rename and a replacement all fail.
#include "base/held_files.h"

namespace {

constexpr DWORD kHoldAccess = GENERIC_READ;
constexpr DWORD kHoldSharing = FILE_SHARE_READ;

}  // namespace

bool HoldWrittenFile(FileHandle& writer, FileHandle& hold) {
  hold.Reset();
  // Opened beside the writer, the bridge must share its write access; it shares no deletion.
  const FileHandle bridge(
      ReOpenFile(writer.Get(), kHoldAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
  writer.Reset();
  if (!bridge) return false;
  // The hold cannot share writing, so it can be opened only once the writer has closed.
  hold.Reset(ReOpenFile(bridge.Get(), kHoldAccess, kHoldSharing, 0));
  return static_cast<bool>(hold);
}

bool HoldFile(const wchar_t* path, FileHandle& hold) {
  hold.Reset(CreateFileW(path, kHoldAccess, kHoldSharing, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(hold);
}
