// OutputFile: exclusive creation, deletion marking, duplication and closing of one file.
#include "unpack/output_file.h"

#include "base/nt_file.h"

namespace {

// Write access for the writer, DELETE so that the same handle can mark the file for removal.
constexpr DWORD kOutputAccess = GENERIC_WRITE | DELETE;
// Other openers may only delete the file while it is held, never read or write it.
constexpr DWORD kOutputSharing = FILE_SHARE_DELETE;
constexpr DWORD kOutputFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;

}  // namespace

bool OutputFile::Create(const wchar_t* new_path) {
  Close();
  if (!path.Copy(new_path)) return false;
  handle.Reset(CreateFileW(path.Data(), kOutputAccess, kOutputSharing, nullptr, CREATE_ALWAYS,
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

bool OutputFile::DeleteOnClose() {
  if (!handle) return false;
  return MarkDeleteOnClose(handle.Get()) == ERROR_SUCCESS;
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
