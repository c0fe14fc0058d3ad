// The work directory: a new name drawn from random bytes, created with the protected DACL where
// the volume keeps access-control lists.
#include "workdir/work_directory.h"

#include <windows.h>

#include <ntsecapi.h>  // SystemFunction036, the export behind RtlGenRandom

#include "base/local_memory.h"
#include "runlog/run_log.h"
#include "workdir/hex_digits.h"
#include "workdir/work_dir_security.h"

namespace {

constexpr int kAttempts = 10;

static_assert(sizeof(SECURITY_ATTRIBUTES) == 24, "the record's size on 64-bit Windows");

// Opens the new directory for listing (an access that takes part in sharing) with read and write
// sharing but no delete sharing: no other open may then rename or delete it, so its name keeps
// naming what is held. A link put in its place in the meantime is opened itself, not followed,
// and refused; a failed attribute query refuses too, as its result has every bit set.
[[nodiscard]] bool HoldDirectory(const wchar_t* path, FileHandle& work_dir_handle) {
  work_dir_handle.Reset(CreateFileW(
      path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return work_dir_handle && (GetFileAttributesW(path) & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// One attempt: new digits, then CreateDirectoryW and the hold on the new directory; true when
// the directory was created and is held, and the path then ends with a backslash. Every
// failure, a taken name included, only ends the attempt.
[[nodiscard]] bool TryCreateWorkDirectory(BoundedString<260>& work_dir, size_t name_start,
                                          SECURITY_ATTRIBUTES* attributes,
                                          FileHandle& work_dir_handle) {
  uint8_t random_bytes[4] = {};
  // Its result is not consulted: digits that repeat a taken name only cost this attempt.
  SystemFunction036(random_bytes, sizeof(random_bytes));
  if (!WriteWorkDirName(random_bytes, work_dir, name_start)) return false;
  if (!CreateDirectoryW(work_dir.Data(), attributes)) return false;
  // What stands under the name when it cannot be held is left as it is; the next attempt draws
  // a new name, and the handle moves on with it.
  if (!HoldDirectory(work_dir.Data(), work_dir_handle)) return false;
  // Cannot fail: the room behind "TQ_" was checked before the first attempt.
  return work_dir.Append(L"\\");
}

}  // namespace

bool WriteWorkDirName(const uint8_t (&random_bytes)[4], BoundedString<260>& work_dir,
                      size_t name_start) {
  if (name_start > kPathCapacity - kWorkDirNameRoom) return false;
  // Eight digits and a terminator; the terminator then moves in to keep five digits.
  if (!ToHexDigits(random_bytes, sizeof(random_bytes), work_dir.Data() + name_start,
                   kPathCapacity - name_start)) {
    return false;
  }
  work_dir[name_start + 5] = 0;
  return work_dir.Append(L".tmp");
}

bool MakeWorkDirectory(const wchar_t* base_directory, BoundedString<260>& work_dir,
                       RunOutcome& outcome, FileHandle& work_dir_handle) {
  outcome = RunOutcome(EXIT_PATH_TOO_LONG);
  if (!work_dir.Copy(base_directory)) return false;
  if (!work_dir.Append(L"TQ_")) return false;
  const size_t name_start = work_dir.Length();
  if (kPathCapacity - name_start < kWorkDirNameRoom) return false;

  SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  if (!BuildWorkDirSecurity(base_directory, &attributes.lpSecurityDescriptor)) {
    outcome = RunOutcome(EXIT_WORK_DIR_SECURITY_FAILED, GetLastError());
    return false;
  }
  const LocalMemory descriptor(attributes.lpSecurityDescriptor);
  SECURITY_ATTRIBUTES* const explicit_security = descriptor ? &attributes : nullptr;

  outcome = RunOutcome(EXIT_WORK_DIR_FAILED);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (TryCreateWorkDirectory(work_dir, name_start, explicit_security, work_dir_handle)) {
      outcome = RunOutcome();
      break;
    }
  }
  // After ten failed attempts the last error is the last CreateDirectoryW's.
  LogWorkDirectory(work_dir.Data(), outcome.Succeeded() ? ERROR_SUCCESS : GetLastError(),
                   explicit_security != nullptr);
  return outcome.Succeeded();
}
