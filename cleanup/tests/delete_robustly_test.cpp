// DeleteRobustly on real files, directories and busy paths, with its waits counted through the
// import table (and skipped where only their number matters).
#include "cleanup/delete_robustly.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cleanup/tests/deletion_calls.h"
#include "testing/platform.h"
#include "testing/program_directory.h"
#include "testing/scratch_directory.h"

namespace {

constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file_holder child that keeps a file open until released; Release waits for it to end and
// gives its exit code.
class HolderProcess {
 public:
  HolderProcess(const std::wstring& path, const wchar_t* sharing_mode) {
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(reinterpret_cast<uintptr_t>(this));
    const std::wstring ready_name = L"Local\\bootstrap-holder-ready-" + suffix;
    const std::wstring release_name = L"Local\\bootstrap-holder-release-" + suffix;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    release_ = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
    if (ready_ == nullptr || release_ == nullptr) return;
    std::wstring command_line = L"\"" + BesideProgram(L"file_holder.exe") + L"\" \"" + path +
                                L"\" " + sharing_mode + L" " + ready_name + L" " + release_name;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    // Either the file is held, or the child ended without holding it.
    const HANDLE either[] = {ready_, process_};
    held_ = WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0;
  }

  ~HolderProcess() {
    Release();
    if (ready_ != nullptr) CloseHandle(ready_);
    if (release_ != nullptr) CloseHandle(release_);
  }

  bool IsHolding() const { return held_; }
  HANDLE ReleaseEvent() const { return release_; }

  // The child's exit code once it has ended; STILL_ACTIVE + 1 when there was none.
  DWORD Release() {
    if (process_ == nullptr) return exit_code_;
    SetEvent(release_);
    WaitForSingleObject(process_, INFINITE);
    GetExitCodeProcess(process_, &exit_code_);
    CloseHandle(process_);
    process_ = nullptr;
    return exit_code_;
  }

 private:
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  HANDLE process_ = nullptr;
  bool held_ = false;
  DWORD exit_code_ = STILL_ACTIVE + 1;
};

// Sets a file's four times to distinct old values through a handle of the test's own.
bool SetDistinctTimes(const std::wstring& path, FILETIME& last_access, FILETIME& last_write) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, kAllSharing, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  SYSTEMTIME access_time = {2002, 3, 0, 4, 5, 6, 7, 0};
  SYSTEMTIME write_time = {2001, 2, 0, 3, 4, 5, 6, 0};
  const bool set = SystemTimeToFileTime(&access_time, &last_access) &&
                   SystemTimeToFileTime(&write_time, &last_write) &&
                   SetFileTime(file, nullptr, &last_access, &last_write);
  CloseHandle(file);
  return set;
}

bool ReadFileInformation(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& information) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kAllSharing, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool read = GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  return read;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

class DeleteRobustlyTest : public ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder_.AllInstalled());
    ASSERT_TRUE(IsDirectory(scratch_.Path()));
  }
  void TearDown() override {
    recorder_.Stop();
    EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{});
    ScratchTest::TearDown();
  }

  bool Delete(const std::wstring& path) {
    recorder_.Start();
    const bool deleted = DeleteRobustly(path.c_str());
    recorder_.Stop();
    return deleted;
  }

  const std::vector<DWORD>& Waits() { return recorder_.Record().waits; }

  std::wstring InScratch(const wchar_t* name) const { return scratch_.Path() + name; }

  // Every open of the last call named a link, never what it points to.
  void ExpectEveryOpenKeepsToTheLink() {
    const std::vector<DWORD>& flags = recorder_.Record().open_flags;
    EXPECT_FALSE(flags.empty());
    for (const DWORD open_flags : flags) {
      EXPECT_NE(open_flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u) << std::hex << open_flags;
    }
  }

  DeletionCallRecorder recorder_;
};

TEST_F(DeleteRobustlyTest, APathThatNamesNothingIsGoneAtOnce) {
  struct Case {
    const char* name;
    std::wstring path;
  };
  const Case cases[] = {
      {"no such file", InScratch(L"absent.bin")},
      {"no such parent directory", InScratch(L"absent\\child.bin")},
      {"no such directory, trailing backslash", InScratch(L"absent\\")},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    recorder_.Record() = DeletionCallRecord();
    EXPECT_TRUE(Delete(row.path));
    EXPECT_TRUE(Waits().empty());
    EXPECT_EQ(recorder_.Record().first_opens, std::vector<std::wstring>{row.path});
  }
}

TEST_F(DeleteRobustlyTest, DeletesAPlainFileWithoutWaiting) {
  const std::wstring path = InScratch(L"plain.bin");
  ASSERT_TRUE(MakeFile(path));
  EXPECT_TRUE(Delete(path));
  EXPECT_TRUE(Waits().empty());
  EXPECT_FALSE(PathExists(path));
}

TEST_F(DeleteRobustlyTest, DeletesAnEmptyDirectoryNamedWithATrailingBackslash) {
  const std::wstring path = InScratch(L"empty\\");
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  EXPECT_TRUE(Delete(path));
  EXPECT_TRUE(Waits().empty());
  EXPECT_FALSE(PathExists(path));
}

// Targets for links: a file, and a folder with an entry; what a deleted link must leave as it is.
class LinkTargets {
 public:
  explicit LinkTargets(const std::wstring& folder)
      : file_(folder + L"target.bin"),
        folder_(folder + L"target"),
        entry_(folder_ + L"\\entry.bin") {
    made_ = WriteWholeFile(file_, kFileBytes) && CreateDirectoryW(folder_.c_str(), nullptr) &&
            WriteWholeFile(entry_, kEntryBytes);
  }
  ~LinkTargets() {
    DeleteTestFile(entry_);
    RemoveDirectoryW(folder_.c_str());
    DeleteTestFile(file_);
  }

  bool IsMade() const { return made_; }
  const std::wstring& File() const { return file_; }
  const std::wstring& Folder() const { return folder_; }
  // Both targets as they were made, the folder with its entry.
  void ExpectUntouched() const {
    EXPECT_EQ(ReadWholeFile(file_), std::optional<std::string>(kFileBytes));
    EXPECT_EQ(ListDirectory(folder_ + L"\\"), std::vector<std::wstring>{L"entry.bin"});
    EXPECT_EQ(ReadWholeFile(entry_), std::optional<std::string>(kEntryBytes));
  }

 private:
  static constexpr char kFileBytes[] = "the target's bytes";
  static constexpr char kEntryBytes[] = "the entry's bytes";
  std::wstring file_;
  std::wstring folder_;
  std::wstring entry_;
  bool made_ = false;
};

// A symbolic link, deleted by DeleteRobustly, goes alone: what it points to, and what that
// holds, stay. Wine deletes a link opened without FILE_FLAG_OPEN_REPARSE_POINT as the link too
// (testing/platform.h, kSymbolicLinks), so the flag on every open is checked as well; on Windows
// such an open would reach the target.
TEST_F(DeleteRobustlyTest, DeletesASymbolicLinkAndNeverWhatItPointsTo) {
  const LinkTargets targets(scratch_.Path());
  ASSERT_TRUE(targets.IsMade());
  struct Case {
    const char* name;
    const std::wstring& target;
    DWORD flags;
  };
  const Case cases[] = {
      {"to a file", targets.File(), 0},
      {"to a folder", targets.Folder(), SYMBOLIC_LINK_FLAG_DIRECTORY},
  };
  const std::wstring link = InScratch(L"link");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (!CreateSymbolicLinkW(link.c_str(), row.target.c_str(),
                             row.flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      const DWORD error = GetLastError();
      if (!platform::IsWine() && error == ERROR_PRIVILEGE_NOT_HELD) {
        GTEST_SKIP() << "needs elevation or Developer Mode: "
                     << platform::Reason(platform::Difference::kSymbolicLinks);
      }
      FAIL() << "CreateSymbolicLinkW failed with " << error;
    }
    ASSERT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    recorder_.Record() = DeletionCallRecord();
    EXPECT_TRUE(Delete(link));
    EXPECT_TRUE(Waits().empty());
    EXPECT_FALSE(PathExists(link));
    ExpectEveryOpenKeepsToTheLink();
    targets.ExpectUntouched();
  }
}

// A junction goes alone too. Only Windows shows this case: Wine 8 makes no junctions.
TEST_F(DeleteRobustlyTest, DeletesAJunctionAndNeverWhatItPointsTo) {
  SKIP_UNDER_WINE(kJunctions);
  const LinkTargets targets(scratch_.Path());
  ASSERT_TRUE(targets.IsMade());
  const std::wstring link = InScratch(L"junction");
  ASSERT_EQ(MakeJunction(link, targets.Folder()), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_TRUE(Delete(link));
  EXPECT_TRUE(Waits().empty());
  EXPECT_FALSE(PathExists(link));
  ExpectEveryOpenKeepsToTheLink();
  targets.ExpectUntouched();
}

// The file's second name, a hard link, shows what the clearing left behind once the first name
// has gone: the read-only flag cleared, the other bits and the times kept.
TEST_F(DeleteRobustlyTest, ClearsReadOnlyAndKeepsTheOtherBitsAndTheTimes) {
  const std::wstring path = InScratch(L"read-only.bin");
  const std::wstring second_name = InScratch(L"second-name.bin");
  ASSERT_TRUE(MakeFile(path));
  FILETIME last_access = {};
  FILETIME last_write = {};
  ASSERT_TRUE(SetDistinctTimes(path, last_access, last_write));
  ASSERT_TRUE(SetFileAttributesW(
      path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(CreateHardLinkW(second_name.c_str(), path.c_str(), nullptr));
  BY_HANDLE_FILE_INFORMATION before = {};
  ASSERT_TRUE(ReadFileInformation(second_name, before));
  ASSERT_EQ(
      before.dwFileAttributes,
      static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));

  EXPECT_TRUE(Delete(path));
  EXPECT_TRUE(Waits().empty());
  EXPECT_FALSE(PathExists(path));

  BY_HANDLE_FILE_INFORMATION after = {};
  ASSERT_TRUE(ReadFileInformation(second_name, after));
  EXPECT_EQ(after.dwFileAttributes,
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_TRUE(SameTime(after.ftLastWriteTime, last_write));
  EXPECT_TRUE(SameTime(after.ftLastAccessTime, last_access));
  EXPECT_TRUE(SameTime(after.ftCreationTime, before.ftCreationTime));
  EXPECT_TRUE(SetFileAttributesW(second_name.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(second_name.c_str()));
}

TEST_F(DeleteRobustlyTest, DeletesAFileWhoseOnlyAttributeIsReadOnly) {
  const std::wstring path = InScratch(L"only-read-only.bin");
  ASSERT_TRUE(MakeFile(path));
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  if (platform::IsWine()) {
    // No file has the read-only bit alone there; AttributesWithoutReadOnly's table covers what
    // is written then.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    SKIP_UNDER_WINE(kArchiveAttribute);
  }
  ASSERT_EQ(GetFileAttributesW(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(Delete(path));
  EXPECT_TRUE(Waits().empty());
  EXPECT_FALSE(PathExists(path));
}

TEST(AttributesWithoutReadOnlyTest, ClearsReadOnlyAndNeverGivesZero) {
  struct Case {
    const char* name;
    uint32_t attributes;
    uint32_t expected;
  };
  const Case cases[] = {
      {"read-only alone becomes normal", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_NORMAL},
      {"read-only and archive", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE,
       FILE_ATTRIBUTE_ARCHIVE},
      {"read-only, hidden and system",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"a read-only directory", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY,
       FILE_ATTRIBUTE_DIRECTORY},
      {"read-only and normal", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL,
       FILE_ATTRIBUTE_NORMAL},
      {"nothing to clear", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AttributesWithoutReadOnly(row.attributes), row.expected);
  }
}

TEST_F(DeleteRobustlyTest, WaitsForAnotherProcessThatHoldsTheFile) {
  struct Case {
    const char* name;
    const wchar_t* sharing_mode;
  };
  // Without delete sharing every open fails with a sharing violation; with it the delete request
  // is accepted but the file lingers until the holder closes it. Either way the call waits, and
  // the first wait releases the holder.
  const Case cases[] = {
      {"held without delete sharing", L"none"},
      {"held with delete sharing", L"delete"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::wstring path = InScratch(L"held.bin");
    ASSERT_TRUE(MakeFile(path));
    HolderProcess holder(path, row.sharing_mode);
    ASSERT_TRUE(holder.IsHolding());
    recorder_.Record() = DeletionCallRecord();
    recorder_.Record().release_on_first_wait = holder.ReleaseEvent();
    EXPECT_TRUE(Delete(path));
    EXPECT_FALSE(Waits().empty());
    EXPECT_LT(Waits().size(), 99u);
    EXPECT_EQ(holder.Release(), 0u);
    EXPECT_FALSE(PathExists(path));
  }
}

// Wine opens a file whose deletion is pending again and accepts another delete request, where
// Windows refuses the open with ERROR_ACCESS_DENIED (testing/platform.h, kDeletePendingReopen);
// on both the call ends after its 99 waits.
TEST_F(DeleteRobustlyTest, GivesUpOnAFileHeldWithDeleteSharingForTheWholeCall) {
  const std::wstring path = InScratch(L"held-throughout.bin");
  ASSERT_TRUE(MakeFile(path));
  const HANDLE holder =
      CreateFileW(path.c_str(), GENERIC_READ, kAllSharing, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  recorder_.Record().skip_waits = true;
  EXPECT_FALSE(Delete(path));
  EXPECT_EQ(Waits(), std::vector<DWORD>(99, 100));
  CloseHandle(holder);
  // The accepted delete request takes the file with the last handle.
  EXPECT_FALSE(PathExists(path));
}

TEST_F(DeleteRobustlyTest, GivesUpOnADirectoryWithEntriesAfter99Waits) {
  const std::wstring directory = InScratch(L"full\\");
  const std::wstring entry = directory + L"entry.bin";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  ASSERT_TRUE(MakeFile(entry));
  EXPECT_FALSE(Delete(directory));  // waits for real: about ten seconds
  EXPECT_EQ(Waits(), std::vector<DWORD>(99, 100));
  EXPECT_TRUE(IsDirectory(directory));
  EXPECT_TRUE(PathExists(entry));
  EXPECT_TRUE(DeleteFileW(entry.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(directory.c_str()));
}

TEST_F(DeleteRobustlyTest, GivesUpAtOnceOnAnErrorItHasNoAnswerFor) {
  struct Case {
    const char* name;
    std::wstring path;
  };
  const Case cases[] = {
      {"a name with '<'", InScratch(L"bad<name.bin")},
      {"a name with a quote", InScratch(L"bad\"name.bin")},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The premise: the open fails with an error outside the table.
    ASSERT_EQ(
        CreateFileW(row.path.c_str(), DELETE, kAllSharing, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    recorder_.Record() = DeletionCallRecord();
    EXPECT_FALSE(Delete(row.path));
    EXPECT_TRUE(Waits().empty());
    EXPECT_EQ(recorder_.Record().first_opens.size(), 1u);
  }
}

}  // namespace
