// MakeWorkDirectory on real directories: the name, the attempts, the length limits, the security
// given to CreateDirectoryW, and every failure outcome with all acquired resources released.
#include "workdir/work_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/held_files.h"
#include "cleanup/work_products.h"
#include "testing/exact_length_folder.h"
#include "testing/platform.h"
#include "testing/program_directory.h"
#include "testing/scratch_directory.h"
#include "testing/work_dir_name.h"
#include "workdir/tests/platform_calls.h"
#include "workdir/tests/no_acl_folder.h"

namespace {

std::wstring WithoutTrailingBackslash(const std::wstring& path) {
  return path.empty() || path.back() != L'\\' ? path : path.substr(0, path.size() - 1);
}

class MakeWorkDirectoryTest : public ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder_.AllInstalled());
    ASSERT_TRUE(IsDirectory(scratch_.Path()));
  }
  void TearDown() override {
    EXPECT_EQ(recorder_.Unbalanced(), "");
    EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{});
    ScratchTest::TearDown();
  }

  // MakeWorkDirectory under the recorder, from a poisoned outcome.
  bool Make(const std::wstring& base) {
    outcome_ = RunOutcome(0xDEADBEEF, 0xDEADBEEF);
    recorder_.Start();
    const bool made = MakeWorkDirectory(base.c_str(), work_dir_, outcome_, work_dir_handle_);
    recorder_.Stop();
    return made;
  }

  void Script(std::initializer_list<std::array<uint8_t, 4>> draws) {
    for (const auto& bytes : draws) recorder_.Record().random_script.push_back(bytes);
  }

  PlatformCallRecord& Record() { return recorder_.Record(); }

  // Lets go of the hold and removes the directory made, as the cleanup does.
  bool RemoveMadeDirectory() {
    work_dir_handle_.Reset();
    return RemoveDirectoryW(work_dir_.Data()) != FALSE;
  }

  PlatformCallRecorder recorder_;
  BoundedString<260> work_dir_;
  RunOutcome outcome_;
  FileHandle work_dir_handle_;
  PayloadHolds no_holds_;
};

void ExpectOutcome(const RunOutcome& outcome, uint32_t exit_code, uint32_t windows_error) {
  EXPECT_EQ(outcome.exit_code, exit_code);
  EXPECT_EQ(outcome.windows_error, windows_error);
}

TEST_F(MakeWorkDirectoryTest, CreatesANewDirectoryWithTheProtectedDescriptor) {
  const std::wstring base = scratch_.Path();
  ASSERT_TRUE(Make(base));
  ExpectOutcome(outcome_, 0, 0);
  const std::wstring path = work_dir_.Data();
  EXPECT_TRUE(IsWorkDirectoryPath(path, base)) << testing::PrintToString(path);
  EXPECT_TRUE(IsDirectory(path));
  EXPECT_EQ(Record().random_draws, 1);
  ASSERT_EQ(Record().directory_calls.size(), 1u);
  const DirectoryCall& call = Record().directory_calls[0];
  EXPECT_EQ(call.path, WithoutTrailingBackslash(path));
  EXPECT_TRUE(call.has_attributes);
  EXPECT_EQ(call.attributes_length, 24u);
  EXPECT_EQ(call.inherit_handle, FALSE);
  EXPECT_TRUE(call.has_descriptor);

  const BoundedString<260> nothing;
  RemoveWorkProducts(nothing, nothing, work_dir_, no_holds_, work_dir_handle_);
  EXPECT_FALSE(PathExists(path));
}

TEST_F(MakeWorkDirectoryTest, CreatesItBesideTheExecutableAndTheCleanupRemovesIt) {
  const std::wstring base = ProgramDirectory();
  ASSERT_LT(base.size() + kWorkDirNameUnits, 260u);

  ASSERT_TRUE(Make(base));
  ExpectOutcome(outcome_, 0, 0);
  const std::wstring path = work_dir_.Data();
  EXPECT_TRUE(IsWorkDirectoryPath(path, base)) << testing::PrintToString(path);
  EXPECT_TRUE(IsDirectory(path));

  const BoundedString<260> nothing;
  RemoveWorkProducts(nothing, nothing, work_dir_, no_holds_, work_dir_handle_);
  EXPECT_FALSE(PathExists(path));
}

// While the handle is held nobody can rename the directory away, delete it or put another in its
// place, so that paths inside it keep naming what the run wrote; files inside come and go as
// usual. Letting go of the handle lets the directory go.
TEST_F(MakeWorkDirectoryTest, TheHeldDirectoryCannotBeRenamedOrDeletedUntilItIsLetGo) {
  ASSERT_TRUE(Make(scratch_.Path()));
  ASSERT_TRUE(work_dir_handle_);
  const std::wstring path = WithoutTrailingBackslash(work_dir_.Data());
  const std::wstring moved = scratch_.Path() + L"moved";
  SetLastError(0);
  EXPECT_FALSE(MoveFileExW(path.c_str(), moved.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(RemoveDirectoryW(path.c_str()));
  const std::wstring inside = std::wstring(work_dir_.Data()) + L"setup.exe";
  EXPECT_TRUE(MakeFile(inside));
  EXPECT_TRUE(DeleteFileW(inside.c_str()));
  EXPECT_TRUE(IsDirectory(path));
  EXPECT_FALSE(PathExists(moved));
  EXPECT_TRUE(RemoveMadeDirectory());
}

// Another process renames the new directory away the moment it is created and puts a junction
// to a folder of its own under the name, before the directory is held: that attempt is refused
// and the next draws a new name, so that nothing the run writes or deletes by path goes through
// the junction. Only Windows shows this case: Wine 8 makes no junctions.
TEST_F(MakeWorkDirectoryTest, AJunctionPutInPlaceOfTheNewDirectoryIsRefused) {
  SKIP_UNDER_WINE(kJunctions);
  const std::wstring elsewhere = scratch_.Path() + L"elsewhere";
  const std::wstring away = scratch_.Path() + L"away";
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
  DWORD junction_made = ERROR_INVALID_FUNCTION;
  std::wstring swapped;
  Record().after_created = [&](const std::wstring& path) {
    swapped = path;
    if (MoveFileExW(path.c_str(), away.c_str(), 0)) junction_made = MakeJunction(path, elsewhere);
  };
  Script({{0x3C, 0x0E, 0x7F, 0x00}, {0xAB, 0xCD, 0xEF, 0x01}});
  ASSERT_TRUE(Make(scratch_.Path()));
  ASSERT_EQ(junction_made, static_cast<DWORD>(ERROR_SUCCESS));
  ExpectOutcome(outcome_, 0, 0);
  EXPECT_EQ(swapped, scratch_.Path() + L"TQ_3C0E7.tmp");
  EXPECT_EQ(std::wstring(work_dir_.Data()), scratch_.Path() + L"TQ_ABCDE.tmp\\");
  EXPECT_EQ(Record().random_draws, 2);
  EXPECT_TRUE(RemoveMadeDirectory());
  EXPECT_TRUE(RemoveDirectoryW(swapped.c_str()));  // the junction itself
  EXPECT_EQ(ListDirectory(elsewhere + L"\\"), std::vector<std::wstring>{});
  EXPECT_TRUE(RemoveDirectoryW(elsewhere.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(away.c_str()));
}

TEST_F(MakeWorkDirectoryTest, TakesTheFiveDigitsFromTheFirstRandomBytes) {
  Script({{0x3C, 0x0E, 0x7F, 0x00}});
  ASSERT_TRUE(Make(scratch_.Path()));
  EXPECT_EQ(std::wstring(work_dir_.Data()), scratch_.Path() + L"TQ_3C0E7.tmp\\");
  EXPECT_TRUE(RemoveMadeDirectory());
}

TEST_F(MakeWorkDirectoryTest, ATakenNameCostsOneAttemptAndTheNextDrawsNewDigits) {
  const std::wstring taken_directory = scratch_.Path() + L"TQ_3C0E7.tmp";
  const std::wstring taken_file = scratch_.Path() + L"TQ_12345.tmp";
  ASSERT_TRUE(CreateDirectoryW(taken_directory.c_str(), nullptr));
  ASSERT_TRUE(MakeFile(taken_file));
  Script({{0x3C, 0x0E, 0x7F, 0x00}, {0x12, 0x34, 0x56, 0x00}, {0xAB, 0xCD, 0xEF, 0x01}});

  ASSERT_TRUE(Make(scratch_.Path()));
  ExpectOutcome(outcome_, 0, 0);
  EXPECT_EQ(std::wstring(work_dir_.Data()), scratch_.Path() + L"TQ_ABCDE.tmp\\");
  EXPECT_EQ(Record().random_draws, 3);
  ASSERT_EQ(Record().directory_calls.size(), 3u);
  EXPECT_EQ(Record().directory_calls[0].path, taken_directory);
  EXPECT_FALSE(Record().directory_calls[0].created);
  EXPECT_EQ(Record().directory_calls[1].path, taken_file);
  EXPECT_FALSE(Record().directory_calls[1].created);
  EXPECT_TRUE(Record().directory_calls[2].created);

  EXPECT_TRUE(RemoveMadeDirectory());
  EXPECT_TRUE(RemoveDirectoryW(taken_directory.c_str()));
  EXPECT_TRUE(DeleteFileW(taken_file.c_str()));
}

TEST_F(MakeWorkDirectoryTest, TenFailedAttemptsGiveWorkDirFailedWithoutAnError) {
  const std::wstring base = scratch_.Path() + L"missing\\";
  SetLastError(0xDEADBEEF);
  EXPECT_FALSE(Make(base));
  ExpectOutcome(outcome_, EXIT_WORK_DIR_FAILED, 0);
  EXPECT_EQ(Record().random_draws, 10);
  ASSERT_EQ(Record().directory_calls.size(), 10u);
  for (const DirectoryCall& call : Record().directory_calls) EXPECT_FALSE(call.created);
}

TEST_F(MakeWorkDirectoryTest, AcceptsBaseDirectoriesUpTo246Units) {
  struct Case {
    const char* name;
    size_t base_length;
    bool expected;
    uint32_t exit_code;
    int attempts;  // names drawn and directories asked for
  };
  // A 246-unit base is accepted and the 258-unit directory asked for; Windows refuses it, as
  // every directory path past its limit, so there all ten attempts fail (testing/platform.h,
  // kDirectoryPathLimit). Wine creates it.
  const bool refused = !platform::IsWine();
  const Case cases[] = {
      {"246 units: a 259-unit work-directory path", 246, !refused,
       refused ? EXIT_WORK_DIR_FAILED : 0, refused ? 10 : 1},
      {"247 units: too long", 247, false, EXIT_PATH_TOO_LONG, 0},
      {"259 units: \"TQ_\" does not fit", 259, false, EXIT_PATH_TOO_LONG, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ExactLengthFolder base(scratch_.Path(), row.base_length);
    ASSERT_EQ(base.Path().size(), row.base_length);
    Record() = PlatformCallRecord();
    ASSERT_EQ(Make(base.Path()), row.expected);
    ExpectOutcome(outcome_, row.exit_code, 0);
    EXPECT_EQ(Record().random_draws, row.attempts);
    ASSERT_EQ(Record().directory_calls.size(), static_cast<size_t>(row.attempts));
    if (row.expected) {
      EXPECT_EQ(work_dir_.Length(), 259u);
      EXPECT_TRUE(IsWorkDirectoryPath(work_dir_.Data(), base.Path()));
      EXPECT_TRUE(RemoveMadeDirectory());
    } else {
      for (const DirectoryCall& call : Record().directory_calls) EXPECT_FALSE(call.created);
      EXPECT_EQ(ListDirectory(base.Path()), std::vector<std::wstring>{});
    }
    EXPECT_TRUE(base.Remove());
  }
}

TEST_F(MakeWorkDirectoryTest, RefusesABaseDirectoryThatDoesNotFitAtAll) {
  const std::wstring base = L"C:\\" + std::wstring(300, L'x') + L"\\";
  EXPECT_FALSE(Make(base));
  ExpectOutcome(outcome_, EXIT_PATH_TOO_LONG, 0);
  EXPECT_EQ(Record().random_draws, 0);
}

TEST_F(MakeWorkDirectoryTest, CreatesWithoutExplicitSecurityOnAVolumeWithoutPersistentAcls) {
  const NoAclFolder folder(scratch_.Path());
  if (!folder.IsReady()) GTEST_SKIP() << "no volume without persistent ACLs: " << folder.Failure();
  Script({{0x3C, 0x0E, 0x7F, 0x00}});
  ASSERT_TRUE(Make(folder.Path()));
  ExpectOutcome(outcome_, 0, 0);
  EXPECT_EQ(std::wstring(work_dir_.Data()), folder.Path() + L"TQ_3C0E7.tmp\\");
  ASSERT_EQ(Record().directory_calls.size(), 1u);
  EXPECT_FALSE(Record().directory_calls[0].has_attributes);
  EXPECT_TRUE(IsDirectory(folder.Path() + L"TQ_3C0E7.tmp"));

  const BoundedString<260> nothing;
  RemoveWorkProducts(nothing, nothing, work_dir_, no_holds_, work_dir_handle_);
  EXPECT_FALSE(PathExists(folder.Path() + L"TQ_3C0E7.tmp"));
}

TEST_F(MakeWorkDirectoryTest, ASecurityFailureGivesItsErrorAndReleasesEverything) {
  struct Case {
    const char* name;
    FailingCall failing;
    DWORD injected_error;
    DWORD expected_error;
    size_t acquisitions;  // token, owner record, SID text, in that order, as far as they get
  };
  const Case cases[] = {
      {"the token does not open", FailingCall::kOpenProcessToken, ERROR_ACCESS_DENIED,
       ERROR_ACCESS_DENIED, 0},
      {"the size query fails otherwise", FailingCall::kTokenSizeQuery, ERROR_INVALID_HANDLE,
       ERROR_INVALID_HANDLE, 1},
      {"no memory for the owner record", FailingCall::kLocalAlloc, ERROR_NOT_ENOUGH_MEMORY,
       ERROR_NOT_ENOUGH_MEMORY, 1},
      {"the owner query fails", FailingCall::kTokenOwnerQuery, ERROR_BAD_LENGTH, ERROR_BAD_LENGTH,
       2},
      {"the SID does not turn into text", FailingCall::kSidToString, ERROR_INVALID_SID,
       ERROR_INVALID_SID, 2},
      {"the SID text does not fit", FailingCall::kSidTooLong, 0, ERROR_INSUFFICIENT_BUFFER, 3},
      {"the descriptor text does not convert", FailingCall::kDescriptorFromText,
       ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, 3},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Record() = PlatformCallRecord();
    Record().failing = row.failing;
    Record().injected_error = row.injected_error;
    EXPECT_FALSE(Make(scratch_.Path()));
    ExpectOutcome(outcome_, EXIT_WORK_DIR_SECURITY_FAILED, row.expected_error);
    EXPECT_EQ(Record().random_draws, 0);
    EXPECT_TRUE(Record().directory_calls.empty());
    EXPECT_EQ(Record().acquired.size(), row.acquisitions);
    EXPECT_EQ(recorder_.Unbalanced(), "");
  }
}

TEST(WriteWorkDirNameTest, WritesFiveDigitsAndTheSuffixOverWhatStoodThere) {
  struct Case {
    const char* name;
    std::array<uint8_t, 4> bytes;
    std::wstring before;  // the path's text before the call
    size_t name_start;
    bool expected;
    std::wstring after;
  };
  const std::wstring long_base = std::wstring(246, L'b') + L"TQ_";
  const Case cases[] = {
      {"the example bytes",
       {0x3C, 0x0E, 0x7F, 0x00},
       L"C:\\d\\TQ_",
       8,
       true,
       L"C:\\d\\TQ_3C0E7.tmp"},
      {"only the high digit of byte 2",
       {0x00, 0x00, 0x0F, 0xFF},
       L"C:\\d\\TQ_",
       8,
       true,
       L"C:\\d\\TQ_00000.tmp"},
      {"over an earlier name",
       {0xA1, 0xB2, 0xC3, 0xD4},
       L"C:\\d\\TQ_FFFFF.tmp",
       8,
       true,
       L"C:\\d\\TQ_A1B2C.tmp"},
      {"the last name start with room",
       {0x12, 0x34, 0x56, 0x78},
       long_base,
       249,
       true,
       long_base + L"12345.tmp"},
      {"no room behind the start",
       {0x12, 0x34, 0x56, 0x78},
       long_base + L"x",
       250,
       false,
       long_base + L"x"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    BoundedString<260> path;
    ASSERT_TRUE(path.Copy(row.before.c_str()));
    uint8_t bytes[4];
    std::copy(row.bytes.begin(), row.bytes.end(), bytes);
    EXPECT_EQ(WriteWorkDirName(bytes, path, row.name_start), row.expected);
    EXPECT_EQ(std::wstring(path.Data()), row.after);
  }
}

}  // namespace
