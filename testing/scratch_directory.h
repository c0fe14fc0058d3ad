// Test support: a new, empty folder per test under the user's temporary folder, removed again
// without recursion so that a file the test or the code under test left behind makes it fail.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/files.h"

class ScratchDirectory {
 public:
  // Creates the folder; name_hint becomes part of its name (it may hold any UTF-16 text).
  explicit ScratchDirectory(const std::wstring& name_hint = L"scratch");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool IsCreated() const { return created_; }
  // The folder's path, ending with a backslash.
  const std::wstring& Path() const { return path_; }
  std::wstring Join(const std::wstring& name) const { return path_ + name; }

  // A path inside the folder that Remove() deletes first: files, then folders from the last
  // tracked to the first. An entry that was never made, or is gone already, is fine.
  std::wstring Track(const std::wstring& relative, bool is_directory = false);

  // True when the tracked entries and the folder are gone. When the folder holds anything else,
  // the leftover names are returned in leftovers, deleted with everything below them, and the
  // folder removed, so that later runs start clean.
  bool Remove(std::vector<std::wstring>* leftovers = nullptr);

  // Removes the folder with everything below it, for tests whose runs leave files by design;
  // true when it is gone.
  bool RemoveWithContents();

 private:
  struct Entry {
    std::wstring path;
    bool is_directory;
  };
  bool RemoveTracked();

  std::wstring path_;
  std::vector<Entry> tracked_;
  bool created_ = false;
  bool removed_ = false;
};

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
