// Deletion with retries: a delete request on a handle opened for DELETE, read-only clearing,
// and fixed 100 ms waits while something else holds the path.
#include "cleanup/delete_robustly.h"

#include <windows.h>

#include "base/nt_file.h"
#include "base/owner.h"
#include "runlog/run_log.h"
#include "text/bounded_string.h"

namespace {

constexpr uint32_t kLastAttempt = 100;
constexpr DWORD kRetryWaitMilliseconds = 100;
constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Directories open too, and a link opens as itself rather than as its target.
constexpr DWORD kOpenFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

HANDLE OpenForDeletion(const wchar_t* path, DWORD access) {
  return CreateFileW(path, access, kSharing, nullptr, OPEN_EXISTING, kOpenFlags, nullptr);
}

// What the loop does after a pass.
enum class PassResult { kGone, kGiveUp, kPassAgain, kRetry };

// The passes without a wait since the last wait. Each kind may follow a wait once: a second
// accepted delete request means the name lingers under a handle that shares delete access
// (Wine lets such a file be opened again, where Windows refuses with ERROR_ACCESS_DENIED), and a
// second clearing means the file system took the write without effect. Both then wait, so that
// the call always ends.
struct PassesSinceWait {
  bool deletion_accepted = false;
  bool read_only_cleared = false;
};

// Opens the path for deletion and asks for it to go when that handle closes, which it does on
// the way out. ERROR_SUCCESS when the request was accepted, else the error of the open or the
// request.
[[nodiscard]] uint32_t RequestDeletion(const wchar_t* path) {
  const FileHandle file(OpenForDeletion(path, DELETE));
  if (!file) return GetLastError();
  return MarkDeleteOnClose(file.Get());
}

// A read-only file refuses a delete request with ERROR_ACCESS_DENIED. One clearing: true when
// FILE_ATTRIBUTE_READONLY was set and its clearing was written, with the other bits and the four
// times as they were read.
[[nodiscard]] bool ClearReadOnly(const wchar_t* path) {
  const FileHandle file(OpenForDeletion(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
  if (!file) return false;
  FILE_BASIC_INFORMATION basic;
  FillBytes(&basic, 0, sizeof(basic));
  IO_STATUS_BLOCK io_status;
  if (!NT_SUCCESS(NtQueryInformationFile(file.Get(), &io_status, &basic, sizeof(basic),
                                         FileBasicInformation))) {
    return false;
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  basic.FileAttributes = AttributesWithoutReadOnly(basic.FileAttributes);
  return NT_SUCCESS(
      NtSetInformationFile(file.Get(), &io_status, &basic, sizeof(basic), FileBasicInformation));
}

PassResult AfterAcceptedDeletion(PassesSinceWait& since_wait) {
  if (since_wait.deletion_accepted) return PassResult::kRetry;
  since_wait.deletion_accepted = true;
  return PassResult::kPassAgain;
}

PassResult AfterAccessDenied(const wchar_t* path, PassesSinceWait& since_wait) {
  if (since_wait.read_only_cleared || !ClearReadOnly(path)) return PassResult::kRetry;
  since_wait.read_only_cleared = true;
  return PassResult::kPassAgain;
}

// One pass: the delete request, and what its error asks for: the path is gone, the call gives up,
// a pass follows at once, or a retry after a wait. error receives the request's error.
PassResult MakePass(const wchar_t* path, PassesSinceWait& since_wait, uint32_t& error) {
  error = RequestDeletion(path);
  switch (error) {
    case ERROR_SUCCESS:
      return AfterAcceptedDeletion(since_wait);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return PassResult::kGone;
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_SHARING_VIOLATION:
      return PassResult::kRetry;
    case ERROR_ACCESS_DENIED:
      return AfterAccessDenied(path, since_wait);
    default:
      return PassResult::kGiveUp;
  }
}

}  // namespace

uint32_t AttributesWithoutReadOnly(uint32_t attributes) {
  const uint32_t remaining = attributes & ~static_cast<uint32_t>(FILE_ATTRIBUTE_READONLY);
  return remaining != 0 ? remaining : FILE_ATTRIBUTE_NORMAL;
}

bool DeleteRobustly(const wchar_t* path) {
  uint32_t attempt = 1;
  PassesSinceWait since_wait;
  uint32_t error = ERROR_SUCCESS;
  for (;;) {
    const PassResult result = MakePass(path, since_wait, error);
    if (result == PassResult::kPassAgain) continue;
    // The count is tested before it is raised, so the 100th retry asked for ends the call
    // without waiting: at most 99 waits.
    const bool gone = result == PassResult::kGone;
    if (gone || result == PassResult::kGiveUp || attempt == kLastAttempt) {
      // The attempt count less one is the number of waits made.
      LogDeletion(path, gone, attempt - 1, error);
      return gone;
    }
    ++attempt;
    since_wait = PassesSinceWait();
    Sleep(kRetryWaitMilliseconds);
  }
}
