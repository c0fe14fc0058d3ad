// Test helpers for the setup launch tests: fixture programs beside the test, a temporary folder
// per test, environment variables for the fixtures, and the records they leave.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "text/bounded_string.h"

namespace setup_test {

// The folder of the running test program, with its trailing backslash.
std::wstring ExecutableDirectory();

// A fixture program built beside the test program, by its target name.
std::wstring FixtureProgram(const wchar_t* name);

// Fills a bounded string with text through plain unit writes; false when it does not fit.
template <size_t N>
bool Fill(BoundedString<N>& target, const std::wstring& text) {
  if (text.size() > N - 1) return false;
  for (size_t index = 0; index < text.size(); ++index) target[index] = text[index];
  target[text.size()] = 0;
  return true;
}

bool FileExists(const std::wstring& path);
bool WriteBytes(const std::wstring& path, const std::string& bytes);
std::optional<std::string> ReadBytes(const std::wstring& path);
// A record a fixture program wrote: UTF-16LE units without terminator.
std::optional<std::wstring> ReadRecord(const std::wstring& path);

// A uniquely named folder under the temporary directory. Remove() deletes the files named
// through Track() and then the folder itself, non-recursively, so a leaked file makes it fail.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  bool IsCreated() const { return created_; }
  // The folder with its trailing backslash.
  const std::wstring& Path() const { return path_; }
  // A path inside the folder, recorded for deletion (subfolders are removed deepest first).
  std::wstring Track(const std::wstring& relative, bool is_directory = false);
  // True when every tracked entry and the folder are gone.
  bool Remove();

 private:
  struct Entry {
    std::wstring path;
    bool is_directory;
  };
  std::wstring path_;
  std::vector<Entry> entries_;
  bool created_ = false;
};

// Sets an environment variable of the test process, which child processes inherit, and
// removes it again on destruction.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
};

}  // namespace setup_test
