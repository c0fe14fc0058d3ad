// OutputFile against the real file system: creation of new files only, sharing, discarding, the
// hold derived from the writer, duplication, path limits and closing.
#include "unpack/output_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/held_files.h"
#include "testing/import_hook.h"
#include "testing/poison.h"
#include "testing/scratch_directory.h"

namespace {

// Writes text through a handle; true when all of it was written.
bool WriteText(HANDLE file, const std::string& text) {
  // The byte count is checked as well as the call's result, so a write that succeeds but comes up
  // short also counts as a failure. The size is narrowed to a DWORD, which is ample for the short
  // literals passed here.
  DWORD written_bytes = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written_bytes, nullptr) &&
         written_bytes == text.size();
}

// A path in folder whose total length is exactly units, made up by a run of letters.
std::wstring PathOfLength(const std::wstring& folder, size_t units) {
  // The subtraction is unsigned, so folder must not be longer than units, or the count wraps to a
  // huge number. With a folder of 40 units and units 259, the name gets 219 letters. The folder
  // must already end in a separator, because none is added between it and the letters.
  return folder + std::wstring(units - folder.size(), L'n');
}

using OutputFileTest = ScratchTest;

TEST_F(OutputFileTest, CreateHoldsANewEmptyFile) {
  const std::wstring path = scratch_.Join(L"new.bin");
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  EXPECT_TRUE(file.IsOpen());
  ASSERT_NE(file.Handle(), INVALID_HANDLE_VALUE);
  LARGE_INTEGER size = {};
  ASSERT_TRUE(GetFileSizeEx(file.Handle(), &size));
  EXPECT_EQ(size.QuadPart, 0);
  // FILE_ATTRIBUTE_NORMAL on a new file is stored as FILE_ATTRIBUTE_ARCHIVE.
  BY_HANDLE_FILE_INFORMATION information = {};
  ASSERT_TRUE(GetFileInformationByHandle(file.Handle(), &information));
  EXPECT_EQ(information.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Handle(), INVALID_HANDLE_VALUE);
  // An optional holding an empty string means that the file exists and was read to its end with no
  // bytes in it; a file that could not be opened would give an optional without a value.
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>(""));
  EXPECT_TRUE(DeleteTestFile(path));
}

// What the one CreateFileW call of Create was given.
struct CreateFileCall {
  // A copy rather than the pointer, because the comparison is made after Create has returned and
  // its buffer may be gone.
  std::wstring path;
  DWORD access = 0;
  DWORD share = 0;
  LPSECURITY_ATTRIBUTES security = nullptr;
  DWORD disposition = 0;
  DWORD flags = 0;
  HANDLE template_file = nullptr;
  int count = 0;
};
// The record and the original pointer are globals because the replacement has the exact signature
// of CreateFileW and so has no parameter through which a test could hand it its own state.
CreateFileCall recorded_create;
decltype(&::CreateFileW) original_create_file = nullptr;

HANDLE WINAPI RecordingCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE template_file) {
  // The temporary on the right is built before the assignment, so the old count is still there to
  // be raised by one. A second call would overwrite the arguments but leave 2 in count, which the
  // test would notice.
  recorded_create = {path,        access, share,         security,
                     disposition, flags,  template_file, recorded_create.count + 1};
  return original_create_file(path, access, share, security, disposition, flags, template_file);
}

// The real call is still made by the replacement, so this test also leaves a real file behind to
// delete. The inner block ends the hook's life before the record is examined and before the file
// is closed and removed.
TEST_F(OutputFileTest, CreateCallsCreateFileWithExactArguments) {
  const std::wstring path = scratch_.Join(L"exact.bin");
  OutputFile file;
  {
    recorded_create = {};
    ImportHook hook("kernel32.dll", "CreateFileW", &RecordingCreateFileW);
    ASSERT_TRUE(hook.IsInstalled());
    // The replacement forwards through this pointer, so it has to be filled after the hook is in
    // place and before Create runs; until then it is null.
    original_create_file = hook.Original<decltype(&::CreateFileW)>();
    ASSERT_TRUE(file.Create(path.c_str()));
  }
  EXPECT_EQ(recorded_create.count, 1);
  EXPECT_EQ(recorded_create.path, path);
  // The comparison is for equality, not for a set bit, so an extra right such as reading or
  // deletion in the request fails the test as well.
  EXPECT_EQ(recorded_create.access, 0x40000000u);  // GENERIC_WRITE
  EXPECT_EQ(recorded_create.share, static_cast<DWORD>(FILE_SHARE_READ));
  EXPECT_EQ(recorded_create.security, nullptr);
  EXPECT_EQ(recorded_create.disposition, static_cast<DWORD>(CREATE_NEW));
  EXPECT_EQ(recorded_create.flags,
            0x08000080u);  // FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL
  EXPECT_EQ(recorded_create.template_file, nullptr);
  file.Close();
  EXPECT_TRUE(DeleteTestFile(path));
}

// Whether a second open succeeds while an OutputFile holds the file: the holder shares only
// reading, and a second opener must in turn share the holder's write access. An open that asks
// for neither data nor deletion (attributes only) is not checked at all.
bool ModelOpenSucceeds(DWORD access, DWORD share) {
  const bool asks_data = (access & (GENERIC_READ | GENERIC_WRITE)) != 0;
  const bool asks_write_or_delete = (access & (GENERIC_WRITE | DELETE)) != 0;
  if (!asks_data && !asks_write_or_delete) return true;
  // The share mode offered by the second opener makes no difference here: the holder shares
  // neither writing nor deletion, so a request for either is refused for all eight modes.
  if (asks_write_or_delete) return false;
  // FILE_SHARE_WRITE is bit 2, so a reader gets in with share modes 2, 3, 6 and 7 and is turned
  // away with 0, 1, 4 and 5.
  return (share & FILE_SHARE_WRITE) != 0;
}

TEST_F(OutputFileTest, HeldFileAdmitsOnlyReadersFromElsewhere) {
  const std::wstring path = scratch_.Join(L"held.bin");
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  struct Access {
    const char* name;
    DWORD access;
  };
  const Access accesses[] = {{"read", GENERIC_READ},
                             {"write", GENERIC_WRITE},
                             {"read-write", GENERIC_READ | GENERIC_WRITE},
                             {"delete", DELETE},
                             {"attributes", FILE_READ_ATTRIBUTES}};
  for (const Access& row : accesses) {
    // The modes 0 to 7 are all combinations of the read (1), write (2) and delete (4) sharing
    // bits. With the five kinds of access this makes 40 opens, each compared with the model's
    // answer.
    for (DWORD share = 0; share <= 7; ++share) {
      SCOPED_TRACE(std::string(row.name) + " with share mode " + std::to_string(share));
      const DWORD expected =
          ModelOpenSucceeds(row.access, share) ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
      EXPECT_EQ(OpenError(path, row.access, share), expected);
    }
  }
  // While it is written, nobody can delete it, or rename it and put another file in its place.
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(path.c_str(), scratch_.Join(L"moved.bin").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  file.Close();
  // The refused deletion and rename must leave the directory as it was: the file under its first
  // name and no moved.bin.
  EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{L"held.bin"});
  EXPECT_TRUE(DeleteTestFile(path));
}

// A file, a hard link to a file elsewhere, a folder: what stands at the name is never opened,
// written or emptied.
TEST_F(OutputFileTest, CreateNeverOpensWhatStandsAtTheName) {
  const std::wstring outside = scratch_.Join(L"outside.bin");
  ASSERT_TRUE(WriteWholeFile(outside, "the link's target"));
  const std::wstring existing = scratch_.Join(L"existing.bin");
  ASSERT_TRUE(WriteWholeFile(existing, "old content"));
  const std::wstring link = scratch_.Join(L"link.bin");
  // Both names now lead to the same file, so if Create emptied or wrote what it found at link.bin,
  // the damage would show in outside.bin, whose content is read back below.
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), outside.c_str(), nullptr));
  const std::wstring folder = scratch_.Join(L"folder");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  struct Row {
    const char* name;
    std::wstring path;
  };
  const Row rows[] = {{"a file", existing}, {"a hard link", link}, {"a folder", folder}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OutputFile file;
    // The poison makes sure that the error compared below was set during Create and is not left
    // over from the preparations or from the row before.
    SetLastError(kPoison);
    EXPECT_FALSE(file.Create(row.path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadWholeFile(existing), std::optional<std::string>("old content"));
  EXPECT_EQ(ReadWholeFile(outside), std::optional<std::string>("the link's target"));
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_TRUE(DeleteTestFile(link));
  EXPECT_TRUE(DeleteTestFile(outside));
  EXPECT_TRUE(DeleteTestFile(existing));
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}

TEST_F(OutputFileTest, CreateTwiceKeepsTheFirstFileClosedAndComplete) {
  const std::wstring first_path = scratch_.Join(L"first.bin");
  const std::wstring second_path = scratch_.Join(L"second.bin");
  OutputFile file;
  ASSERT_TRUE(file.Create(first_path.c_str()));
  ASSERT_TRUE(WriteText(file.Handle(), "first file"));
  // The object still holds the first file at this point. Create lets go of it by closing, as Close
  // would, and not by discarding, so its ten bytes must survive.
  ASSERT_TRUE(file.Create(second_path.c_str()));
  // The first file opens for writing, so nothing holds it any more; the second one does not.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The opener shares everything, so a refusal could come only from the sharing or access of a
  // handle that is still open. Success for the first file and a violation for the second show
  // which of them the object holds.
  EXPECT_EQ(OpenError(first_path, GENERIC_WRITE, kShareAll), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadWholeFile(first_path), std::optional<std::string>("first file"));
  EXPECT_EQ(OpenError(second_path, GENERIC_WRITE, kShareAll),
            static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  file.Close();
  EXPECT_TRUE(DeleteTestFile(first_path));
  EXPECT_TRUE(DeleteTestFile(second_path));
}

TEST_F(OutputFileTest, EmptyHolderMakesNoSystemCall) {
  OutputFile file;
  // The first round meets an object that has held nothing yet, the second one that was opened and
  // closed at the end of the first round. Both must behave alike.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "never held" : "after a close");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Handle(), INVALID_HANDLE_VALUE);
    // One poison serves the four calls that follow. It is compared after each of them, so a change
    // is pinned to Duplicate, Discard, Hold or Close by the first comparison that fails.
    SetLastError(kPoison);
    EXPECT_EQ(file.Duplicate(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), kPoison);
    file.Discard();
    EXPECT_EQ(GetLastError(), kPoison);
    FileHandle hold;
    EXPECT_FALSE(file.Hold(hold));
    EXPECT_FALSE(hold);
    EXPECT_EQ(GetLastError(), kPoison);
    file.Close();
    EXPECT_EQ(GetLastError(), kPoison);
    const std::wstring path = scratch_.Join(L"briefly.bin");
    ASSERT_TRUE(file.Create(path.c_str()));
    file.Close();
    // The second Close meets an object that is already empty. It must do nothing, since closing
    // the old handle value again could hit an unrelated handle that had been given the same
    // number.
    file.Close();
    EXPECT_TRUE(DeleteTestFile(path));
  }
}

// The limit counts the terminating null: 259 units and the null fill a buffer of 260, while a path
// of 260 units would need 261.
TEST_F(OutputFileTest, PathOf259UnitsIsAcceptedAnd260Refused) {
  struct Row {
    const char* name;
    size_t units;
    bool created;
  };
  const Row rows[] = {{"259 units", 259, true}, {"260 units", 260, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring previous_path = scratch_.Join(L"previous.bin");
    const std::wstring path = PathOfLength(scratch_.Path(), row.units);
    ASSERT_EQ(path.size(), row.units);
    OutputFile file;
    // A file is already held when the path is tried, so both rows also show what happens to it:
    // the refused path must let go of it just as the accepted one does.
    ASSERT_TRUE(file.Create(previous_path.c_str()));
    ASSERT_TRUE(WriteText(file.Handle(), "previous"));
    SetLastError(kPoison);
    EXPECT_EQ(file.Create(path.c_str()), row.created);
    EXPECT_EQ(file.IsOpen(), row.created);
    if (!row.created) EXPECT_EQ(GetLastError(), kPoison);  // refused before any system call
    // Either way the file held before was closed, not deleted.
    EXPECT_EQ(ReadWholeFile(previous_path), std::optional<std::string>("previous"));
    file.Close();
    // The expected names are in sorted order, the run of n before previous.bin. Cutting off the
    // folder's length from the path leaves the bare file name as the listing gives it.
    const std::vector<std::wstring> expected_names =
        row.created
            ? std::vector<std::wstring>{path.substr(scratch_.Path().size()), L"previous.bin"}
            : std::vector<std::wstring>{L"previous.bin"};
    EXPECT_EQ(ListDirectory(scratch_.Path()), expected_names);
    EXPECT_TRUE(DeleteTestFile(previous_path));
    if (row.created) EXPECT_TRUE(DeleteTestFile(path));
  }
}

TEST_F(OutputFileTest, FailedCreationHoldsNothingAndKeepsTheError) {
  const std::wstring busy_path = scratch_.Join(L"busy.bin");
  ASSERT_TRUE(WriteWholeFile(busy_path, "busy"));
  // Held elsewhere with every sharing but deletion.
  const HANDLE busy =
      CreateFileW(busy_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  const std::wstring folder_path = scratch_.Join(L"folder");
  ASSERT_TRUE(CreateDirectoryW(folder_path.c_str(), nullptr));
  struct Row {
    const char* name;
    std::wstring path;
    DWORD error;
  };
  const Row rows[] = {
      {"folder missing", scratch_.Join(L"missing\\file.bin"), ERROR_PATH_NOT_FOUND},
      // What stands at the name is never opened, whoever holds it.
      {"open elsewhere without delete sharing", busy_path, ERROR_FILE_EXISTS},
      {"a folder at the path", folder_path, ERROR_FILE_EXISTS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OutputFile file;
    SetLastError(kPoison);
    EXPECT_FALSE(file.Create(row.path.c_str()));
    // The error is read after Create has returned, so whatever Create does on its failure path
    // must leave the error of the failed creation in place.
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Handle(), INVALID_HANDLE_VALUE);
  }
  // This handle does not share deletion, so it has to be closed before the file can be deleted at
  // the end.
  CloseHandle(busy);
  EXPECT_TRUE(RemoveDirectoryW(folder_path.c_str()));
  EXPECT_EQ(ReadWholeFile(busy_path), std::optional<std::string>("busy"));
  EXPECT_TRUE(DeleteTestFile(busy_path));
}

TEST_F(OutputFileTest, DiscardDeletesTheFileAndKeepsTheLastError) {
  const std::wstring path = scratch_.Join(L"discarded.bin");
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  ASSERT_TRUE(WriteText(file.Handle(), "partial"));
  SetLastError(kPoison);
  // Discard is meant for use after a failed write, where the caller still has to report that
  // write's error; so the deletion and the closing must not show in the last error.
  file.Discard();
  EXPECT_EQ(GetLastError(), kPoison);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{});
}

// The file's identity: volume serial number and file index.
std::pair<DWORD, uint64_t> FileIdentity(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(file, &information)) return {0, 0};
  // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
  // undefined. High 1 and low 5 give 0x100000005.
  return {information.dwVolumeSerialNumber,
          (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

TEST_F(OutputFileTest, HoldIsTheFileWrittenAndAdmitsOnlyReaders) {
  const std::wstring path = scratch_.Join(L"held.bin");
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  ASSERT_TRUE(WriteText(file.Handle(), "written"));
  // Taken before Hold, because the writer's handle is gone afterwards. Comparing identities rather
  // than paths shows that the hold is on the very file that was written, not on another one that
  // came to stand at its name.
  const std::pair<DWORD, uint64_t> written = FileIdentity(file.Handle());
  FileHandle hold;
  ASSERT_TRUE(file.Hold(hold));
  EXPECT_FALSE(file.IsOpen());
  ASSERT_TRUE(hold);
  EXPECT_EQ(FileIdentity(hold.Get()), written);
  char bytes[8] = {};
  DWORD read_bytes = 0;
  // The read starts at the beginning although the writer stood at byte 7, so the hold has a file
  // position of its own. The buffer has room for 8 bytes, one more than was written, so extra
  // content would show up too.
  ASSERT_TRUE(ReadFile(hold.Get(), bytes, sizeof(bytes), &read_bytes, nullptr));
  EXPECT_EQ(std::string(bytes, read_bytes), "written");
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // A reader that shares reading alone is let in now, where it was refused while the OutputFile
  // was open: the hold has no write access that the reader would have to share.
  EXPECT_EQ(OpenError(path, GENERIC_READ, FILE_SHARE_READ), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(OpenError(path, GENERIC_WRITE, kShareAll), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(OpenError(path, DELETE, kShareAll), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(path.c_str(), scratch_.Join(L"moved.bin").c_str()));
  hold.Reset();
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>("written"));
  EXPECT_TRUE(DeleteTestFile(path));
}

// ReOpenFile as the hold's derivation calls it. The first call opens the bridge beside the
// writer; before the second, which opens the hold, another process may open the file for writing
// (its share modes let it in then): played here by this process's own open, closed once the hold
// has been tried.
decltype(&::ReOpenFile) original_reopen = nullptr;
int reopen_calls = 0;
// ReOpenFile is given a handle and no path, so the test leaves the path here for the replacement's
// own open.
std::wstring reopened_path;
HANDLE WINAPI ReOpenFileWithAWriterBeforeTheHold(HANDLE file, DWORD access, DWORD share,
                                                 DWORD flags) {
  // Only call number 2 is staged; the first and any later one go straight through. The count must
  // be reset before each use, or the staged moment is missed.
  if (++reopen_calls != 2) return original_reopen(file, access, share, flags);
  const HANDLE writer =
      CreateFileW(reopened_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE hold = original_reopen(file, access, share, flags);
  // The error of the refused reopening is saved across CloseHandle and put back, so that the
  // caller sees the result as if the other writer had not been there.
  const DWORD error = GetLastError();
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  SetLastError(error);
  return hold;
}

TEST_F(OutputFileTest, AWriterFromElsewhereAtTheHoldFailsItAndTheFileIsDiscarded) {
  reopened_path = scratch_.Join(L"contested.bin");
  reopen_calls = 0;
  OutputFile file;
  ASSERT_TRUE(file.Create(reopened_path.c_str()));
  ASSERT_TRUE(WriteText(file.Handle(), "written"));
  FileHandle hold;
  {
    ImportHook hook("kernel32.dll", "ReOpenFile", &ReOpenFileWithAWriterBeforeTheHold);
    ASSERT_TRUE(hook.IsInstalled());
    original_reopen = hook.Original<decltype(&::ReOpenFile)>();
    SetLastError(kPoison);
    EXPECT_FALSE(file.Hold(hold));
    // The sharing violation comes from the second reopening. It must still be the last error after
    // Hold has deleted the file and closed its handles.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_EQ(reopen_calls, 2);
  EXPECT_FALSE(hold);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{});
}

TEST_F(OutputFileTest, DuplicateSharesAccessAndPositionAndBelongsToTheCaller) {
  const std::wstring path = scratch_.Join(L"duplicated.bin");
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  const HANDLE duplicate = file.Duplicate();
  ASSERT_NE(duplicate, INVALID_HANDLE_VALUE);
  EXPECT_NE(duplicate, file.Handle());
  ASSERT_TRUE(WriteText(duplicate, "abc"));
  // A duplicated handle refers to the same open file and so shares its position: the three bytes
  // written through the duplicate move the held handle to 3 as well. The later def therefore lands
  // behind abc and does not overwrite it.
  EXPECT_EQ(SetFilePointer(file.Handle(), 0, nullptr, FILE_CURRENT), 3u);
  // Same access as the held handle: write, no read.
  char byte = 0;
  DWORD read_bytes = 0;
  SetLastError(kPoison);
  EXPECT_FALSE(ReadFile(duplicate, &byte, 1, &read_bytes, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The caller owns the duplicate and has to close it itself; the OutputFile keeps no record of it
  // that this test relies on.
  EXPECT_TRUE(CloseHandle(duplicate));
  // Closing the duplicate leaves the held handle working.
  EXPECT_TRUE(file.IsOpen());
  ASSERT_TRUE(WriteText(file.Handle(), "def"));
  file.Close();
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>("abcdef"));
  EXPECT_TRUE(DeleteTestFile(path));
}

TEST_F(OutputFileTest, DestructionClosesWithoutDeleting) {
  const std::wstring path = scratch_.Join(L"kept.bin");
  {
    OutputFile file;
    ASSERT_TRUE(file.Create(path.c_str()));
    ASSERT_TRUE(WriteText(file.Handle(), "kept"));
  }
  // Leaving the block without Close or Discard must count as a plain close: only an explicit
  // Discard or a failed Hold removes the file.
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>("kept"));
  EXPECT_TRUE(DeleteTestFile(path));
}

}  // namespace
