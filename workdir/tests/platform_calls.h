// PlatformCallRecorder: hooks on the system calls that the work-directory code makes, to script
// random bytes, make one call fail, and account for every token, block, string and descriptor.
#pragma once

#include <windows.h>

#include <winternl.h>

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

// One NtCreateFile call as the code under test made it.
struct DirectoryCall {
  std::wstring object_name;
  ULONG attributes_length = 0;
  bool has_root_directory = true;
  ULONG object_attributes = 0;  // OBJ_INHERIT, OBJ_CASE_INSENSITIVE, ...
  bool has_descriptor = false;
  ACCESS_MASK access = 0;
  ULONG sharing = 0;
  ULONG disposition = 0;
  ULONG options = 0;
  NTSTATUS status = 0;
  bool created = false;  // a success status
};

struct PlatformCallRecord {
  FailingCall failing = FailingCall::kNone;
  DWORD injected_error = 0;
  // Each SystemFunction036 call takes the next entry; with none left the real call is made.
  std::deque<std::array<uint8_t, 4>> random_script;
  int random_draws = 0;
  std::vector<DirectoryCall> directory_calls;
  // Each NtCreateFile call takes the next entry and fails with it, without the real call; with
  // none left the real call is made.
  std::deque<NTSTATUS> create_failures;
  // Runs once, right after the next directory was created and before the code under test sees
  // the result, with its Windows path: what another process could do in that moment.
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
