// The work directory: a new name drawn from random bytes, created with the protected DACL where
// the volume keeps access-control lists.
#include "workdir/work_directory.h"

#include <windows.h>

#include <ntsecapi.h>  // SystemFunction036, the export behind RtlGenRandom
#include <winternl.h>

#include "base/local_memory.h"
#include "runlog/run_log.h"
#include "workdir/hex_digits.h"
#include "workdir/work_dir_security.h"

// Not declared by the SDK headers: the conversion of a Windows path to an NT name that reports
// why it failed. The name is allocated, and released with RtlFreeUnicodeString.
extern "C" __declspec(dllimport) NTSTATUS NTAPI RtlDosPathNameToNtPathName_U_WithStatus(
    PCWSTR dos_name, PUNICODE_STRING nt_name, PWSTR* file_part, void* relative_name);

namespace {

constexpr int kAttempts = 10;

// Creates the directory and opens it in one call, so that the handle is the directory created
// and never what another process puts under the name: FILE_CREATE opens nothing that already
// exists, a link included. Opened for listing (an access that takes part in sharing) with read
// and write sharing but no delete sharing: no other open may then rename or delete it, so its
// name keeps naming what is held. The path becomes an NT name as CreateDirectoryW would turn it
// into one, drive, UNC and "\\?\" paths alike. No backup intent: the NT call opens a directory
// without it (only CreateFileW asks for it), and with it a process that has SeBackupPrivilege or
// SeRestorePrivilege enabled would create the directory past the base folder's DACL. The status
// of the conversion or the creation.
// Out of line: inlined, it would be copied into the loop of attempts.
[[gnu::noinline]] [[nodiscard]] NTSTATUS CreateAndHoldDirectory(const wchar_t* path,
                                                                void* descriptor,
                                                                FileHandle& work_dir_handle) {
  UNICODE_STRING nt_name;
  NTSTATUS status = RtlDosPathNameToNtPathName_U_WithStatus(path, &nt_name, nullptr, nullptr);
  if (NT_SUCCESS(status)) {
    OBJECT_ATTRIBUTES attributes;
    // Not inheritable: no child ever holds the work directory.
    InitializeObjectAttributes(&attributes, &nt_name, OBJ_CASE_INSENSITIVE, nullptr, descriptor);
    IO_STATUS_BLOCK io_status;
    HANDLE created;
    status =
        NtCreateFile(&created, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &io_status, nullptr,
                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    RtlFreeUnicodeString(&nt_name);
    if (NT_SUCCESS(status)) work_dir_handle.Reset(created);
  }
  return status;
}

// One attempt: new digits, then the directory created and held; a success status when it was,
// and the path then ends with a backslash. Every failure, a taken name included, only ends the
// attempt.
[[nodiscard]] NTSTATUS TryCreateWorkDirectory(BoundedString<260>& work_dir, size_t name_start,
                                              void* descriptor, FileHandle& work_dir_handle) {
  uint8_t random_bytes[4] = {};
  // Its result is not consulted: digits that repeat a taken name only cost this attempt.
  SystemFunction036(random_bytes, sizeof(random_bytes));
  // Neither can fail: the room behind "TQ_" was checked before the first attempt.
  (void)WriteWorkDirName(random_bytes, work_dir, name_start);
  const NTSTATUS status = CreateAndHoldDirectory(work_dir.Data(), descriptor, work_dir_handle);
  if (NT_SUCCESS(status)) (void)work_dir.Append(L"\\");
  return status;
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
  work_dir[name_start + kWorkDirDigits] = 0;
  return work_dir.Append(kWorkDirSuffix);
}

bool MakeWorkDirectory(const wchar_t* base_directory, BoundedString<260>& work_dir,
                       RunOutcome& outcome, RunHolds& holds) {
  outcome = RunOutcome(EXIT_PATH_TOO_LONG);
  if (!work_dir.Copy(base_directory)) return false;
  if (!work_dir.Append(kWorkDirPrefix)) return false;
  const size_t name_start = work_dir.Length();
  if (kPathCapacity - name_start < kWorkDirNameRoom) return false;

  void* security = nullptr;
  if (!BuildWorkDirSecurity(base_directory, &security)) {
    outcome = RunOutcome(EXIT_WORK_DIR_SECURITY_FAILED, GetLastError());
    return false;
  }
  // None on a volume without access-control lists: the directory then takes the default.
  const LocalMemory descriptor(security);

  NTSTATUS status;
  int attempt = 0;
  do {
    status = TryCreateWorkDirectory(work_dir, name_start, security, holds.work_dir);
  } while (!NT_SUCCESS(status) && ++attempt < kAttempts);
  outcome = RunOutcome(NT_SUCCESS(status) ? 0 : EXIT_WORK_DIR_FAILED);
  holds.work_dir_protected = security != nullptr;
  // The last creation's status: a success gives ERROR_SUCCESS, and after ten failed attempts
  // the error is the last one's.
  LogWorkDirectory(work_dir.Data(), RtlNtStatusToDosError(status), security != nullptr);
  return outcome.Succeeded();
}
