// OutputFile: the single owner of one newly created output file, its handle and its path.
#pragma once

#include <windows.h>

#include "base/owner.h"
#include "text/bounded_string.h"

// Holds at most one file created for exclusive writing. INVALID_HANDLE_VALUE alone means that
// no file is held, and the path is then empty. Destruction closes the file and never deletes
// it: a writer that fails marks the file with DeleteOnClose before it lets go.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Closes any file held before, then creates (or replaces) the file at path for writing with
  // only delete sharing. True when the new file is held; on false nothing is held and the last
  // error is CreateFileW's, or untouched when the path does not fit 260 units.
  [[nodiscard]] bool Create(const wchar_t* path);

  // Lets go of the held file, if any; safe to call when nothing is held.
  void Close();

  bool IsOpen() const { return static_cast<bool>(handle); }
  HANDLE Handle() const { return handle.Get(); }

  // Marks the held file so that the system removes it when its last handle closes.
  // True when the mark was set; false without a system call when nothing is held.
  [[nodiscard]] bool DeleteOnClose();

  // A second handle to the held file with the same access, owned by the caller;
  // INVALID_HANDLE_VALUE when nothing is held or duplication fails.
  [[nodiscard]] HANDLE Duplicate();

 private:
  BoundedString<260> path;
  FileHandle handle;
};
