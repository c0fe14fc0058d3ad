// PlatformCallRecorder: hooks on the system calls that the work-directory code makes, to script
// random bytes, make one call fail, and account for every token, block, string and descriptor.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/import_hook.h"

// The one call that fails, with the recorder's injected error, while recording.
enum class FailingCall {
  kNone,
  kOpenProcessToken,
  kTokenSizeQuery,  // the first GetTokenInformation, without a buffer
  kLocalAlloc,
  kTokenOwnerQuery,  // the second GetTokenInformation, with the buffer
  kSidToString,
  kSidTooLong,          // ConvertSidToStringSidW succeeds with a 207-unit text
  kDescriptorFromText,  // ConvertStringSecurityDescriptorToSecurityDescriptorW
};

// One CreateDirectoryW call as the code under test made it.
struct DirectoryCall {
  std::wstring path;
  bool has_attributes = false;
  DWORD attributes_length = 0;
  BOOL inherit_handle = TRUE;
  bool has_descriptor = false;
  BOOL created = FALSE;
};

struct PlatformCallRecord {
  FailingCall failing = FailingCall::kNone;
  DWORD injected_error = 0;
  // Each SystemFunction036 call takes the next entry; with none left the real call is made.
  std::deque<std::array<uint8_t, 4>> random_script;
  int random_draws = 0;
  std::vector<DirectoryCall> directory_calls;
  // Runs once, right after the next directory was created and before the code under test sees
  // the result, with its path: what another process could do in that moment.
  std::function<void(const std::wstring&)> after_created;
  // Everything acquired while recording, with the number of times it was released.
  std::map<const void*, int> acquired;
  int unknown_releases = 0;
};

// Installs the hooks for its lifetime; calls are recorded only between Start and Stop, and go
// straight to the system otherwise.
class PlatformCallRecorder {
 public:
  PlatformCallRecorder();
  ~PlatformCallRecorder();
  PlatformCallRecorder(const PlatformCallRecorder&) = delete;
  PlatformCallRecorder& operator=(const PlatformCallRecorder&) = delete;

  bool AllInstalled() const;
  void Start();
  void Stop();
  PlatformCallRecord& Record() { return record_; }
  // Empty when everything acquired was released exactly once; else what went wrong.
  std::string Unbalanced() const;

 private:
  PlatformCallRecord record_;
  std::vector<std::unique_ptr<ImportHook>> hooks_;
};
