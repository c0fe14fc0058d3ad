// ProcessHeapBlock: the single owner of one block of units from the process heap.
#pragma once

#include <windows.h>

#include <stddef.h>

#include "base/owner.h"

// One block of the process heap; null means none.
template <typename Unit>
struct ProcessHeapTraits {
  using Value = Unit*;
  static Value Empty() { return nullptr; }
  static void Close(Value block) { HeapFree(GetProcessHeap(), 0, block); }
};
template <typename Unit>
using ProcessHeapBlock = Owner<ProcessHeapTraits<Unit>>;

// A new block of count units from the process heap, for a ProcessHeapBlock to own; null when it
// cannot be had.
template <typename Unit>
Unit* AllocateUnits(size_t count) {
  return static_cast<Unit*>(HeapAlloc(GetProcessHeap(), 0, count * sizeof(Unit)));
}
