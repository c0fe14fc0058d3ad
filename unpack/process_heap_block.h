// ProcessHeapBlock: the single owner of one block from the process heap.
#pragma once

#include <windows.h>

#include <stddef.h>

// Holds one block of the process heap or nothing (null); the block is freed when the holder
// goes or Free is called.
class ProcessHeapBlock {
 public:
  ProcessHeapBlock() = default;
  ~ProcessHeapBlock() { Free(); }
  ProcessHeapBlock(const ProcessHeapBlock&) = delete;
  ProcessHeapBlock& operator=(const ProcessHeapBlock&) = delete;

  // Frees any block held, then takes a new one of size_bytes; true when it was had.
  [[nodiscard]] bool Allocate(size_t size_bytes) {
    Free();
    block = HeapAlloc(GetProcessHeap(), 0, size_bytes);
    return block != nullptr;
  }

  void Free() {
    if (block == nullptr) return;
    HeapFree(GetProcessHeap(), 0, block);
    block = nullptr;
  }

  bool IsEmpty() const { return block == nullptr; }

  template <typename Unit>
  Unit* As() const {
    return static_cast<Unit*>(block);
  }

 private:
  void* block = nullptr;
};
