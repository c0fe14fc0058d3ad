// OutputFile: creation of a new file, its discarding or hold, duplication and closing.
#include "unpack/output_file.h"

#include "base/held_files.h"
#include "cleanup/delete_robustly.h"

namespace {

// Write access alone: a hold is then derived from this handle, and no delete access means that
// it need not share deletion.
constexpr DWORD kOutputAccess = GENERIC_WRITE;
// Other openers may only read the file while it is written, never write, rename or delete it;
// reading is what the hold derived from this handle needs.
constexpr DWORD kOutputSharing = FILE_SHARE_READ;
constexpr DWORD kOutputFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;

}  // namespace

bool OutputFile::Create(const wchar_t* new_path) {
  Close();
  if (!path.Copy(new_path)) return false;
  handle.Reset(CreateFileW(path.Data(), kOutputAccess, kOutputSharing, nullptr, CREATE_NEW,
                           kOutputFlags, nullptr));
  if (!handle) {
    // Clearing a buffer sets no error, so CreateFileW's error stays the last one.
    path.Clear();
    return false;
  }
  return true;
}

void OutputFile::Close() {
  handle.Reset();  // Nothing is reported from a close.
  path.Clear();
}

void OutputFile::Discard() {
  if (!handle) return;
  handle.Reset();
  DeleteClosedFile();
}

bool OutputFile::Hold(FileHandle& hold) {
  if (!handle) return false;
  if (!HoldWrittenFile(handle, hold)) {
    // The writer is closed by now, whatever the hold gave.
    DeleteClosedFile();
    return false;
  }
  path.Clear();
  return true;
}

void OutputFile::DeleteClosedFile() {
  const DWORD error = GetLastError();
  // Whether it went changes nothing for the caller; a file that stays is the cleanup's.
  static_cast<void>(DeleteRobustly(path.Data()));
  path.Clear();
  SetLastError(error);
}

HANDLE OutputFile::Duplicate() {
  if (!handle) return INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(process, handle.Get(), process, &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return INVALID_HANDLE_VALUE;
  }
  return duplicate;
}
