// ImportHook: swaps one entry of the test program's own import address table for a replacement,
// so that the code under test, linked into the program, calls the replacement instead.
#pragma once

// Calls that the program's code makes through the import table go to `replacement` while the
// hook lives; the original address is restored when it goes. Calls made inside system DLLs are
// not affected.
class ImportHook {
 public:
  ImportHook(const char* dll_name, const char* function_name, void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  bool IsInstalled() const { return slot_ != nullptr; }

  template <typename Function>
  Function Original() const {
    return reinterpret_cast<Function>(original_);
  }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};
