// LocalMemory: the single owner of one block that LocalFree releases.
#pragma once

#include <windows.h>

#include "base/owner.h"

// One block from LocalAlloc, or one that a system call allocated for its caller to release with
// LocalFree (SID strings, security descriptors); null means none.
struct LocalMemoryTraits {
  using Value = void*;
  static Value Empty() { return nullptr; }
  static void Close(Value block) { LocalFree(block); }
};
using LocalMemory = Owner<LocalMemoryTraits>;
