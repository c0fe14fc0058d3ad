// LocalMemory: the single owner of one block that LocalFree releases.
#pragma once

#include <windows.h>

// Holds one block from LocalAlloc, or one that a system call allocated for its caller to release
// with LocalFree (SID strings, security descriptors), or nothing (null). Releasing never changes
// the thread's last error, so a failure read before the holder goes stays readable after it.
class LocalMemory {
 public:
  LocalMemory() = default;
  explicit LocalMemory(void* block) : block_(block) {}
  ~LocalMemory() { Release(); }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;

  void Release() {
    if (block_ == nullptr) return;
    const DWORD error = GetLastError();
    LocalFree(block_);
    SetLastError(error);
    block_ = nullptr;
  }

  bool IsEmpty() const { return block_ == nullptr; }

  template <typename Unit>
  Unit* As() const {
    return static_cast<Unit*>(block_);
  }

 private:
  void* block_ = nullptr;
};
