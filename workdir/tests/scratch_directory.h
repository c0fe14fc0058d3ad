// ScratchDirectory: a new, empty directory of one test under the temporary folder.
#pragma once

#include <string>

// Made in the constructor with CreateDirectoryW; Remove deletes it non-recursively, so that
// anything a test left inside makes the removal, and the test, fail.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool IsCreated() const { return created_; }
  // The directory's path with a trailing backslash.
  const std::wstring& Path() const { return path_; }
  // True when the (empty) directory was removed.
  bool Remove();

 private:
  std::wstring path_;
  bool created_ = false;
};

// True when path names an existing directory (false for a file or nothing).
bool IsDirectory(const std::wstring& path);
// True when path names anything at all.
bool Exists(const std::wstring& path);
// Creates an empty file; true on success.
bool MakeFile(const std::wstring& path);
// The names in a directory, "." and ".." left out, sorted.
std::wstring ListDirectory(const std::wstring& directory);
