// WriteBlobToFile against the real file system: piece sizes, content, replacement, creation
// failures, and a real write failure on a small volume that is full.
#include "unpack/write_blob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/import_hook.h"
#include "testing/scratch_directory.h"
#include "testing/small_volume.h"

namespace {

constexpr DWORD kPoison = 0xDEADBEEF;
constexpr uint64_t kMiB = 1024 * 1024;

// Bytes that differ from one offset to the next, so a piece written twice or out of place shows.
std::string PatternBytes(uint64_t size) {
  std::string bytes(size, '\0');
  for (uint64_t offset = 0; offset < size; ++offset) {
    bytes[offset] = static_cast<char>((offset * 131 + offset / 4099) & 0xFF);
  }
  return bytes;
}

ResourceBlob BlobOf(const std::string& bytes) {
  return ResourceBlob{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// One WriteFile call as the code under test made it.
struct WriteCall {
  const void* data;
  DWORD bytes;
  bool operator==(const WriteCall&) const = default;
};
std::vector<WriteCall> recorded_writes;
decltype(&::WriteFile) original_write_file = nullptr;
// When set, every call reports success with 0 bytes written and writes nothing. After
// kNothingWrittenBound such calls it fails with ERROR_GEN_FAILURE instead, so that a writer that
// would keep trying ends with a wrong error rather than spinning for ever.
bool report_nothing_written = false;
constexpr size_t kNothingWrittenBound = 64;

BOOL WINAPI RecordingWriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written_bytes,
                               LPOVERLAPPED overlapped) {
  recorded_writes.push_back({data, bytes});
  if (!report_nothing_written) {
    return original_write_file(file, data, bytes, written_bytes, overlapped);
  }
  *written_bytes = 0;
  if (recorded_writes.size() > kNothingWrittenBound) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

// Watches the WriteFile calls of one WriteBlobToFile.
bool WriteBlobRecorded(const ResourceBlob& blob, const std::wstring& path) {
  recorded_writes.clear();
  ImportHook hook("kernel32.dll", "WriteFile", &RecordingWriteFile);
  EXPECT_TRUE(hook.IsInstalled());
  original_write_file = hook.Original<decltype(&::WriteFile)>();
  return WriteBlobToFile(blob, path.c_str());
}

using WriteBlobTest = ScratchTest;

TEST_F(WriteBlobTest, WritesInPiecesOfAtMost8MiBStraightFromTheBlob) {
  struct Row {
    const char* name;
    uint64_t size;
    std::vector<uint64_t> piece_offsets;
    std::vector<DWORD> piece_bytes;
  };
  const Row rows[] = {
      {"empty", 0, {}, {}},
      {"one byte", 1, {0}, {1}},
      {"exactly 8 MiB", 8 * kMiB, {0}, {0x800000}},
      {"8 MiB and one byte", 8 * kMiB + 1, {0}, {0x800000, 1}},
      {"two full pieces and a tail", 16 * kMiB + 5, {0, 8 * kMiB}, {0x800000, 0x800000, 5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes = PatternBytes(row.size);
    const ResourceBlob blob = BlobOf(bytes);
    const std::wstring path = scratch_.Join(L"blob.bin");
    ASSERT_TRUE(WriteBlobRecorded(blob, path));
    std::vector<WriteCall> expected;
    uint64_t offset = 0;
    for (DWORD piece : row.piece_bytes) {
      expected.push_back({blob.data + offset, piece});
      offset += piece;
    }
    EXPECT_EQ(recorded_writes, expected);
    const std::optional<std::string> written = ReadWholeFile(path);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->size(), bytes.size());
    EXPECT_TRUE(*written == bytes);
    EXPECT_TRUE(DeleteTestFile(path));
  }
}

// A write that succeeds with 0 bytes could never finish the file: the call gives up after that
// one write with ERROR_WRITE_FAULT, and removes the file it created.
TEST_F(WriteBlobTest, AWriteOfNothingEndsTheCallWithAWriteFault) {
  struct Row {
    const char* name;
    uint64_t size;
  };
  const Row rows[] = {
      {"one byte", 1},
      {"more than one piece", 8 * kMiB + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes = PatternBytes(row.size);
    const std::wstring path = scratch_.Join(L"nothing.bin");
    report_nothing_written = true;
    SetLastError(kPoison);
    const bool written = WriteBlobRecorded(BlobOf(bytes), path);
    const DWORD error = GetLastError();
    report_nothing_written = false;
    EXPECT_FALSE(written);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_WRITE_FAULT));
    EXPECT_EQ(recorded_writes.size(), 1u);
    EXPECT_FALSE(PathExists(path));
  }
}

TEST_F(WriteBlobTest, ReplacesAnExistingFile) {
  const std::wstring path = scratch_.Join(L"replaced.bin");
  ASSERT_TRUE(WriteWholeFile(path, std::string(5000, 'o')));
  const std::string bytes = PatternBytes(300);
  ASSERT_TRUE(WriteBlobToFile(BlobOf(bytes), path.c_str()));
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>(bytes));
  EXPECT_TRUE(DeleteTestFile(path));
}

TEST_F(WriteBlobTest, FailedCreationWritesNothingAndKeepsItsError) {
  struct Row {
    const char* name;
    std::wstring path;
    DWORD error;
  };
  const Row rows[] = {
      {"folder missing", scratch_.Join(L"missing\\blob.bin"), ERROR_PATH_NOT_FOUND},
      // Refused before any system call, so the poisoned error stays.
      {"path of 260 units", scratch_.Path() + std::wstring(260 - scratch_.Path().size(), L'n'),
       kPoison},
  };
  const std::string bytes = PatternBytes(10);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(kPoison);
    EXPECT_FALSE(WriteBlobRecorded(BlobOf(bytes), row.path));
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(recorded_writes, std::vector<WriteCall>{});
    EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{});
  }
}

TEST(WriteBlobToFullVolumeTest, WriteFailureLeavesNoFileAndKeepsTheWriteError) {
  const std::wstring root = SmallVolumeRoot();
  if (root.empty()) {
    GTEST_SKIP() << "the disk-full checks did not run: they need the small volume that CTest's "
                    "unpack_small_volume fixture mounts as a tmpfs, and mounting it needs root "
                    "(run ./cmake/test.sh as root or with sudo)";
  }
  ULARGE_INTEGER total_bytes = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(root.c_str(), nullptr, &total_bytes, nullptr));
  ASSERT_LE(total_bytes.QuadPart, 4 * kMiB) << "UNPACK_SMALL_VOLUME is not the small volume";
  ASSERT_EQ(ListDirectory(root), std::vector<std::wstring>{}) << "the small volume is not empty";

  const std::wstring old_path = root + L"existing.bin";
  ASSERT_TRUE(WriteWholeFile(old_path, std::string(20000, 'o')));
  const std::wstring filler_path = root + L"filler.bin";
  ASSERT_TRUE(FillVolume(filler_path));

  struct Row {
    const char* name;
    std::wstring path;
    uint64_t blob_bytes;
    size_t write_calls;
  };
  // Replacing truncates the old file, which gives back its room. Wine reports a write that the
  // volume can take only in part as a success with a short count (Windows fails it whole with
  // ERROR_DISK_FULL), so on Wine the first call goes through short and the second one, for the
  // rest, meets the full volume: a truncated file is never taken as written.
  const Row rows[] = {
      {"new file", root + L"new.bin", 2 * kMiB, 1},
      {"one piece larger than the room of the replaced file", old_path, 1 * kMiB, 2},
      {"several pieces in the room the replaced file left", root + L"later.bin", 10 * kMiB, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes = PatternBytes(row.blob_bytes);
    SetLastError(kPoison);
    EXPECT_FALSE(WriteBlobRecorded(BlobOf(bytes), row.path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(recorded_writes.size(), row.write_calls);
    EXPECT_FALSE(PathExists(row.path));
  }
  EXPECT_EQ(ListDirectory(root), std::vector<std::wstring>{L"filler.bin"});
  EXPECT_TRUE(DeleteTestFile(filler_path));
}

}  // namespace
