// MakeWorkDirectory on real directories: the name, the attempts, the length limits, the one
// NtCreateFile call that creates and holds the directory, the security given to it, and every
// failure outcome with all acquired resources released.
#include "workdir/work_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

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

// STATUS_OBJECT_NAME_COLLISION: something stands under the name already.
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);

// The NT name that NtCreateFile is given for a drive path.
std::wstring NtName(const std::wstring& path) { return L"\\??\\" + path; }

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
    const bool made = MakeWorkDirectory(base.c_str(), work_dir_, outcome_, holds_);
    recorder_.Stop();
    return made;
  }

  void Script(std::initializer_list<std::array<uint8_t, 4>> draws) {
    for (const auto& bytes : draws) recorder_.Record().random_script.push_back(bytes);
  }

  PlatformCallRecord& Record() { return recorder_.Record(); }

  // Lets go of the hold and removes the directory made, as the cleanup does.
  bool RemoveMadeDirectory() {
    holds_.work_dir.Reset();
    return RemoveDirectoryW(work_dir_.Data()) != FALSE;
  }

  PlatformCallRecorder recorder_;
  BoundedString<260> work_dir_;
  RunOutcome outcome_;
  RunHolds holds_;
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
  EXPECT_EQ(call.object_name, NtName(WithoutTrailingBackslash(path)));
  EXPECT_EQ(call.attributes_length, sizeof(OBJECT_ATTRIBUTES));
  EXPECT_FALSE(call.has_root_directory);
  EXPECT_EQ(call.object_attributes, static_cast<ULONG>(OBJ_CASE_INSENSITIVE));  // not inherited
  EXPECT_TRUE(call.has_descriptor);
  // Created, never opened; held for listing without delete sharing, so it cannot be renamed.
  EXPECT_EQ(call.disposition, static_cast<ULONG>(FILE_CREATE));
  EXPECT_EQ(call.options & FILE_DIRECTORY_FILE, static_cast<ULONG>(FILE_DIRECTORY_FILE));
  // Without backup intent: a process with SeBackupPrivilege or SeRestorePrivilege enabled must
  // not pass the base folder's DACL when it creates the directory there.
  EXPECT_EQ(call.options & FILE_OPEN_FOR_BACKUP_INTENT, 0u);
  EXPECT_EQ(call.access, static_cast<ACCESS_MASK>(FILE_LIST_DIRECTORY | SYNCHRONIZE));
  EXPECT_EQ(call.sharing, static_cast<ULONG>(FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_TRUE(call.created);
  EXPECT_TRUE(holds_.work_dir_protected);

  const BoundedString<260> nothing;
  RemoveWorkProducts(nothing, nothing, work_dir_, holds_);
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
  RemoveWorkProducts(nothing, nothing, work_dir_, holds_);
  EXPECT_FALSE(PathExists(path));
}

// While the handle is held nobody can rename the directory away, delete it or put another in its
// place, so that paths inside it keep naming what the run wrote; files inside come and go as
// usual. Letting go of the handle lets the directory go.
TEST_F(MakeWorkDirectoryTest, TheHeldDirectoryCannotBeRenamedOrDeletedUntilItIsLetGo) {
  ASSERT_TRUE(Make(scratch_.Path()));
  ASSERT_TRUE(holds_.work_dir);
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

// Another process tries to rename the new directory away the moment it is created, to put a
// folder or a junction of its own under the name: the directory is held from the call that
// created it, so the rename and a delete both fail and the run keeps the directory it made.
TEST_F(MakeWorkDirectoryTest, TheNewDirectoryCannotBeSwappedTheMomentItIsCreated) {
  const std::wstring away = scratch_.Path() + L"away";
  DWORD rename_error = ERROR_SUCCESS;
  BOOL removed = TRUE;
  std::wstring swapped;
  Record().after_created = [&](const std::wstring& path) {
    swapped = path;
    SetLastError(0);
    if (!MoveFileExW(path.c_str(), away.c_str(), 0)) rename_error = GetLastError();
    removed = RemoveDirectoryW(path.c_str());
  };
  Script({{0x3C, 0x0E, 0x7F, 0x00}, {0xAB, 0xCD, 0xEF, 0x01}});
  ASSERT_TRUE(Make(scratch_.Path()));
  ExpectOutcome(outcome_, 0, 0);
  EXPECT_EQ(swapped, scratch_.Path() + L"TQ_3C0E7.tmp");
  EXPECT_EQ(rename_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(removed);
  EXPECT_FALSE(PathExists(away));
  EXPECT_EQ(std::wstring(work_dir_.Data()), scratch_.Path() + L"TQ_3C0E7.tmp\\");
  EXPECT_EQ(Record().random_draws, 1);
  // The hold is the directory that stands under the name.
  BY_HANDLE_FILE_INFORMATION held = {};
  BY_HANDLE_FILE_INFORMATION named = {};
  ASSERT_TRUE(GetFileInformationByHandle(holds_.work_dir.Get(), &held));
  const HANDLE by_name = CreateFileW(
      swapped.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(by_name, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(GetFileInformationByHandle(by_name, &named));
  CloseHandle(by_name);
  EXPECT_EQ(held.nFileIndexHigh, named.nFileIndexHigh);
  EXPECT_EQ(held.nFileIndexLow, named.nFileIndexLow);
  EXPECT_EQ(held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_TRUE(RemoveMadeDirectory());
}

// A junction put in place of the directory could only come from a name that stands already:
// FILE_CREATE never opens one, so that attempt fails and the next draws new digits, and nothing
// the run writes or deletes by path goes through the junction. Only Windows shows this case:
// Wine 8 makes no junctions.
TEST_F(MakeWorkDirectoryTest, AJunctionUnderTheDrawnNameIsNeverTaken) {
  SKIP_UNDER_WINE(kJunctions);
  const std::wstring elsewhere = scratch_.Path() + L"elsewhere";
  const std::wstring junction = scratch_.Path() + L"TQ_3C0E7.tmp";
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
  ASSERT_EQ(MakeJunction(junction, elsewhere), static_cast<DWORD>(ERROR_SUCCESS));
  Script({{0x3C, 0x0E, 0x7F, 0x00}, {0xAB, 0xCD, 0xEF, 0x01}});
  ASSERT_TRUE(Make(scratch_.Path()));
  ExpectOutcome(outcome_, 0, 0);
  EXPECT_EQ(std::wstring(work_dir_.Data()), scratch_.Path() + L"TQ_ABCDE.tmp\\");
  EXPECT_EQ(Record().random_draws, 2);
  ASSERT_EQ(Record().directory_calls.size(), 2u);
  EXPECT_EQ(Record().directory_calls[0].status, kNameCollision);
  EXPECT_TRUE(RemoveMadeDirectory());
  EXPECT_TRUE(RemoveDirectoryW(junction.c_str()));  // the junction itself
  EXPECT_EQ(ListDirectory(elsewhere + L"\\"), std::vector<std::wstring>{});
  EXPECT_TRUE(RemoveDirectoryW(elsewhere.c_str()));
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
  // FILE_CREATE never opens what stands under the name, a directory or a file.
  EXPECT_EQ(Record().directory_calls[0].object_name, NtName(taken_directory));
  EXPECT_EQ(Record().directory_calls[0].status, kNameCollision);
  EXPECT_EQ(Record().directory_calls[1].object_name, NtName(taken_file));
  EXPECT_EQ(Record().directory_calls[1].status, kNameCollision);
  EXPECT_TRUE(Record().directory_calls[2].created);
  EXPECT_TRUE(IsDirectory(taken_directory));
  EXPECT_EQ(ListDirectory(taken_directory + L"\\"), std::vector<std::wstring>{});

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

// Whatever status a creation fails with only ends that attempt: the next draws new digits, and
// ten failures give {109, 0}.
TEST_F(MakeWorkDirectoryTest, AFailedCreationCostsOneAttempt) {
  struct Case {
    const char* name;
    size_t failures;
    bool expected;
    int attempts;
  };
  const Case cases[] = {
      {"one failure, then the next name", 1, true, 2},
      {"nine failures, then the tenth name", 9, true, 10},
      {"ten failures", 10, false, 10},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Record() = PlatformCallRecord();
    Script({{0x3C, 0x0E, 0x7F, 0x00}});
    for (size_t failure = 0; failure < row.failures; ++failure) {
      Record().create_failures.push_back(static_cast<NTSTATUS>(0xC0000022));  // access denied
    }
    ASSERT_EQ(Make(scratch_.Path()), row.expected);
    ExpectOutcome(outcome_, row.expected ? 0 : EXIT_WORK_DIR_FAILED, 0);
    EXPECT_EQ(Record().random_draws, row.attempts);
    ASSERT_EQ(Record().directory_calls.size(), static_cast<size_t>(row.attempts));
    EXPECT_EQ(Record().directory_calls[0].object_name, NtName(scratch_.Path() + L"TQ_3C0E7.tmp"));
    EXPECT_FALSE(Record().directory_calls[0].created);
    EXPECT_FALSE(PathExists(scratch_.Path() + L"TQ_3C0E7.tmp"));
    if (row.expected) {
      EXPECT_TRUE(Record().directory_calls.back().created);
      EXPECT_TRUE(IsWorkDirectoryPath(work_dir_.Data(), scratch_.Path()));
      EXPECT_TRUE(RemoveMadeDirectory());
    }
  }
}

TEST_F(MakeWorkDirectoryTest, AcceptsBaseDirectoriesUpTo246Units) {
  struct Case {
    const char* name;
    size_t base_length;
    bool expected;
    uint32_t exit_code;
    int attempts;  // names drawn and directories asked for
  };
  // A 246-unit base is accepted and the 258-unit directory made, past the 248 units (with the
  // terminating zero) at which CreateDirectoryW stops in a process without long-path awareness:
  // the directory is created through its NT name, which has no such limit.
  const Case cases[] = {
      {"246 units: a 259-unit work-directory path", 246, true, 0, 1},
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
  if (!folder.IsReady()) GTEST_SKIP() << folder.Failure();
  Script({{0x3C, 0x0E, 0x7F, 0x00}});
  ASSERT_TRUE(Make(folder.Path()));
  ExpectOutcome(outcome_, 0, 0);
  EXPECT_EQ(std::wstring(work_dir_.Data()), folder.Path() + L"TQ_3C0E7.tmp\\");
  ASSERT_EQ(Record().directory_calls.size(), 1u);
  EXPECT_FALSE(Record().directory_calls[0].has_descriptor);
  EXPECT_FALSE(holds_.work_dir_protected);
  EXPECT_TRUE(IsDirectory(folder.Path() + L"TQ_3C0E7.tmp"));

  const BoundedString<260> nothing;
  RemoveWorkProducts(nothing, nothing, work_dir_, holds_);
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
