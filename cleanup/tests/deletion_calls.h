// DeletionCallRecorder: hooks on Sleep and CreateFileW as the deletion code calls them, to count
// its waits, optionally skip them, and see which paths it opened in which order.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "testing/import_hook.h"

struct DeletionCallRecord {
  std::vector<DWORD> waits;                // the argument of every Sleep call
  std::vector<std::wstring> first_opens;   // each path as CreateFileW first saw it, in order
  std::vector<DWORD> open_flags;           // the flags of every CreateFileW call, in order
  HANDLE release_on_first_wait = nullptr;  // an event set when the first wait begins
  bool skip_waits = false;                 // return from Sleep at once
};

// Installs the hooks for its lifetime; calls are recorded only between Start and Stop.
class DeletionCallRecorder {
 public:
  DeletionCallRecorder();
  ~DeletionCallRecorder();
  DeletionCallRecorder(const DeletionCallRecorder&) = delete;
  DeletionCallRecorder& operator=(const DeletionCallRecorder&) = delete;

  bool AllInstalled() const { return sleep_.IsInstalled() && create_file_.IsInstalled(); }
  void Start();
  void Stop();
  DeletionCallRecord& Record() { return record_; }

 private:
  DeletionCallRecord record_;
  ImportHook sleep_;
  ImportHook create_file_;
};
