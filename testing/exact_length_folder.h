// Test support: nested folders whose path, trailing backslash included, has an exact length,
// for the length limits of the code under test.
#pragma once

#include <string>
#include <vector>

// Folders below parent (given with its trailing backslash) until the path is exactly
// total_units long, trailing backslash included; names of at most 200 units, never a last one
// shorter than one unit. Made with the "\\?\" form, so that paths past the 248-unit limit of
// the directory calls can be made too. Removed level by level without recursion, so that a file
// left inside makes the removal fail.
class ExactLengthFolder {
 public:
  ExactLengthFolder(const std::wstring& parent, size_t total_units);
  ~ExactLengthFolder() { Remove(); }
  ExactLengthFolder(const ExactLengthFolder&) = delete;
  ExactLengthFolder& operator=(const ExactLengthFolder&) = delete;

  bool IsCreated() const { return created_; }
  // The deepest folder with its trailing backslash; empty when the folders could not be made.
  std::wstring Path() const { return created_ ? levels_.back() : std::wstring(); }

  // True when every level that was made is gone.
  bool Remove();

 private:
  std::vector<std::wstring> levels_;
  bool created_ = false;
};

// The form of an absolute path that passes the 248-unit limit of the directory calls.
std::wstring Extended(const std::wstring& path);
