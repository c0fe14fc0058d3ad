// ImportHook: swaps one entry of the running program's own import address table for a
// replacement, so that the code under test, linked into the program, calls the replacement.
#pragma once

// Calls that the program's code makes through the import table go to `replacement` while the
// hook lives; the original address is restored when it goes. Calls made inside system DLLs are
// not affected. Usage:
//   ImportHook hook("kernel32.dll", "WriteFile", &RecordingWriteFile);
//   original_write_file = hook.Original<decltype(&::WriteFile)>();
class ImportHook {
 public:
  template <typename Function>
  ImportHook(const char* dll_name, const char* function_name, Function* replacement)
      : ImportHook(dll_name, function_name, reinterpret_cast<void*>(replacement)) {}
  ImportHook(const char* dll_name, const char* function_name, void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  // False when the program imports no such function from that DLL.
  bool IsInstalled() const { return slot_ != nullptr; }

  template <typename Function>
  Function Original() const {
    return reinterpret_cast<Function>(original_);
  }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};
