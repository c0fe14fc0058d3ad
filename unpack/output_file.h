// OutputFile: the single owner of one newly created output file, its handle and its path.
#pragma once

#include <windows.h>

#include "base/owner.h"
#include "text/bounded_string.h"

// Holds at most one file created new for writing. INVALID_HANDLE_VALUE alone means that no file
// is held, and the path is then empty. Destruction closes the file and never deletes it: a
// writer that fails discards the file before it lets go, one that succeeds turns it into a hold.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Closes any file held before, then creates a new file at path for writing, sharing reading
  // alone. Whatever already stands at path, a link included, is never opened: the creation then
  // fails with ERROR_FILE_EXISTS. True when the new file is held; on false nothing is held and
  // the last error is CreateFileW's, or untouched when the path does not fit 260 units.
  [[nodiscard]] bool Create(const wchar_t* path);

  // Lets go of the held file, if any; safe to call when nothing is held.
  void Close();

  bool IsOpen() const { return static_cast<bool>(handle); }
  HANDLE Handle() const { return handle.Get(); }

  // Closes the held file and deletes it; the last error stays as it was. Nobody else could
  // write, rename or delete it while it was held. Does nothing when nothing is held.
  void Discard();

  // Turns the written file into hold (HoldWrittenFile), so that it is held from its write on,
  // through its own handle; nothing is held here afterwards. False, with the hold's error as the
  // last error, when it could not be held: the file is then discarded.
  [[nodiscard]] bool Hold(FileHandle& hold);

  // A second handle to the held file with the same access, owned by the caller;
  // INVALID_HANDLE_VALUE when nothing is held or duplication fails.
  [[nodiscard]] HANDLE Duplicate();

 private:
  // Deletes the file at path, which nothing here holds open any more, and empties the path; the
  // last error stays as it was.
  void DeleteClosedFile();

  BoundedString<260> path;
  FileHandle handle;
};
