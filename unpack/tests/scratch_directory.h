// Test support: a temporary folder per test and plain file reads and writes that do not go
// through the code under test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// A new, empty folder under the user's temporary folder. Remove() deletes it without its
// contents, so a file that a test forgot (or that the code under test leaked) makes it fail.
class ScratchDirectory {
 public:
  // Creates the folder; name_hint becomes part of its name (it may hold any UTF-16 text).
  explicit ScratchDirectory(const std::wstring& name_hint = L"unpack");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The folder's path, ending with a backslash.
  const std::wstring& Path() const { return path_; }
  std::wstring Join(const std::wstring& name) const { return path_ + name; }

  // True when the folder is gone. When it is not empty, the leftover names are returned in
  // leftovers, deleted, and the folder removed, so that later runs start clean.
  bool Remove(std::vector<std::wstring>* leftovers);

 private:
  std::wstring path_;
  bool removed_ = false;
};

// The names in a folder (without "." and ".."), sorted.
std::vector<std::wstring> ListDirectory(const std::wstring& directory);

// The whole content of a file, or nothing when it cannot be opened for reading.
std::optional<std::string> ReadWholeFile(const std::wstring& path);

// Creates or replaces a file with the given bytes; true on success.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

// True when something exists at path.
bool PathExists(const std::wstring& path);

// True when path names an existing folder (false for a file or nothing).
bool IsDirectory(const std::wstring& path);

// Creates a new, empty file; false when anything is already there or it cannot be made.
bool MakeFile(const std::wstring& path);

// Deletes a file, read-only or not; true when it is gone afterwards.
bool DeleteTestFile(const std::wstring& path);

// UTF-16 to UTF-8 and back, for messages and comparisons.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// The folder that holds this test program, ending with a backslash.
std::wstring ProgramDirectory();

// A test with its own scratch folder, which must be empty again when the test ends.
class ScratchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::vector<std::wstring> leftovers;
    if (scratch_.Remove(&leftovers)) return;
    std::string names;
    for (const std::wstring& name : leftovers) names += " \"" + ToUtf8(name) + "\"";
    ADD_FAILURE() << "the scratch folder was not empty:" << names;
  }

  ScratchDirectory scratch_;
};
