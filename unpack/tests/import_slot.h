// Test support: replaces one entry of this program's import address table while it lives, so
// that a test can watch the Windows calls the code under test makes (it is linked into the
// test program and calls through the same table).
#pragma once

#include <windows.h>

// slot is the table entry, reached as the linker's __imp_ symbol of the function, e.g.
//   extern "C" decltype(&::WriteFile) __imp_WriteFile;
//   ImportSlotOverride<decltype(&::WriteFile)> hook(&__imp_WriteFile, CountingWriteFile);
template <typename Function>
class ImportSlotOverride {
 public:
  ImportSlotOverride(Function* slot, Function replacement) : slot_(slot), original_(*slot) {
    Store(replacement);
  }
  ~ImportSlotOverride() { Store(original_); }
  ImportSlotOverride(const ImportSlotOverride&) = delete;
  ImportSlotOverride& operator=(const ImportSlotOverride&) = delete;

  Function Original() const { return original_; }

 private:
  void Store(Function value) {
    DWORD old_protection = 0;
    VirtualProtect(slot_, sizeof(*slot_), PAGE_READWRITE, &old_protection);
    *slot_ = value;
    VirtualProtect(slot_, sizeof(*slot_), old_protection, &old_protection);
  }

  Function* slot_;
  Function original_;
};
