// Holds on written files: read access with read sharing alone, so that the only others who may
// open a held file are readers. A reader that asks for write or delete sharing is still let in;
// an open for writing or deleting, a rename and a replacement all fail.
#include "base/held_files.h"

void PayloadHolds::Release() {
  archive.Reset();
  setup.Reset();
}

bool HoldFile(const wchar_t* path, FileHandle& hold) {
  hold.Reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(hold);
}
