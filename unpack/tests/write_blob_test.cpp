// WriteBlobToFile against the real file system: piece sizes, content, the hold on what it wrote,
// never writing through a name that stands, creation failures, a real write failure on a small
// volume that is full, and the release of the written pages of a resource in a mapped image.
#include "unpack/write_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/owner.h"
#include "testing/import_hook.h"
#include "testing/platform.h"
#include "testing/poison.h"
#include "testing/program_directory.h"
#include "testing/resource_module.h"
#include "testing/scratch_directory.h"
#include "testing/small_volume.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uintptr_t kPageBytes = 4096;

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
// The bytes that the WriteFile calls so far reported as written.
uint64_t recorded_written_bytes = 0;

BOOL WINAPI RecordingWriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written_bytes,
                               LPOVERLAPPED overlapped) {
  recorded_writes.push_back({data, bytes});
  if (!report_nothing_written) {
    const BOOL written = original_write_file(file, data, bytes, written_bytes, overlapped);
    if (written) recorded_written_bytes += *written_bytes;
    return written;
  }
  *written_bytes = 0;
  if (recorded_writes.size() > kNothingWrittenBound) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

// One call that tells the system that pages are no longer needed: VirtualUnlock, or
// VirtualAlloc with MEM_RESET.
struct ReleaseCall {
  const char* call;
  uintptr_t address;
  SIZE_T bytes;
  uint64_t written_before;  // the blob's bytes written when the call was made
  bool operator==(const ReleaseCall&) const = default;
};
std::vector<ReleaseCall> recorded_releases;
decltype(&::VirtualUnlock) original_virtual_unlock = nullptr;
decltype(&::VirtualAlloc) original_virtual_alloc = nullptr;

BOOL WINAPI RecordingVirtualUnlock(LPVOID address, SIZE_T bytes) {
  recorded_releases.push_back(
      {"VirtualUnlock", reinterpret_cast<uintptr_t>(address), bytes, recorded_written_bytes});
  return original_virtual_unlock(address, bytes);
}

LPVOID WINAPI RecordingVirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protection) {
  if (type == MEM_RESET) {
    recorded_releases.push_back(
        {"MEM_RESET", reinterpret_cast<uintptr_t>(address), bytes, recorded_written_bytes});
  }
  return original_virtual_alloc(address, bytes, type, protection);
}

// Watches the WriteFile calls and the page releases of one WriteBlobToFile.
bool WriteBlobRecorded(const ResourceBlob& blob, const std::wstring& path) {
  recorded_writes.clear();
  recorded_releases.clear();
  recorded_written_bytes = 0;
  ImportHook write_hook("kernel32.dll", "WriteFile", &RecordingWriteFile);
  ImportHook unlock_hook("kernel32.dll", "VirtualUnlock", &RecordingVirtualUnlock);
  ImportHook alloc_hook("kernel32.dll", "VirtualAlloc", &RecordingVirtualAlloc);
  EXPECT_TRUE(write_hook.IsInstalled());
  EXPECT_TRUE(unlock_hook.IsInstalled());
  EXPECT_TRUE(alloc_hook.IsInstalled());
  original_write_file = write_hook.Original<decltype(&::WriteFile)>();
  original_virtual_unlock = unlock_hook.Original<decltype(&::VirtualUnlock)>();
  original_virtual_alloc = alloc_hook.Original<decltype(&::VirtualAlloc)>();
  // Let go on the way out, so that the test may open the file as it likes.
  FileHandle hold;
  const bool written = WriteBlobToFile(blob, path.c_str(), hold);
  EXPECT_EQ(static_cast<bool>(hold), written) << "a file written is a file held";
  return written;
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
    // The blob lies in the test's own private memory, which is never released.
    EXPECT_EQ(recorded_releases, std::vector<ReleaseCall>{});
    const std::optional<std::string> written = ReadWholeFile(path);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->size(), bytes.size());
    EXPECT_TRUE(*written == bytes);
    EXPECT_TRUE(DeleteTestFile(path));
  }
}

// A write that succeeds with 0 bytes could never finish the file: the call gives up after that
// one write with ERROR_WRITE_FAULT, and removes the file it created.
// Read-only pages that are not an image's: the system cannot read them again from an image
// file, so releasing them could lose their bytes. They are written and never released.
struct VirtualBlockTraits {
  using Value = void*;
  static Value Empty() { return nullptr; }
  static void Close(Value block) { VirtualFree(block, 0, MEM_RELEASE); }
};
struct FileViewTraits {
  using Value = const void*;
  static Value Empty() { return nullptr; }
  static void Close(Value view) { UnmapViewOfFile(view); }
};

TEST_F(WriteBlobTest, NeverReleasesReadOnlyPagesThatAreNotImagePages) {
  // More than one piece, so that pages are written and could be released more than once.
  const std::string bytes = PatternBytes(8 * kMiB + 3 * kPageBytes + 7);
  const std::wstring path = scratch_.Join(L"read-only.bin");

  // Private memory that VirtualAlloc gave, made read-only.
  Owner<VirtualBlockTraits> block(
      VirtualAlloc(nullptr, bytes.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_TRUE(block);
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(block.Get()));
  DWORD old_protection = 0;
  ASSERT_TRUE(VirtualProtect(block.Get(), bytes.size(), PAGE_READONLY, &old_protection));

  // A read-only view of a file that holds the same bytes.
  const std::wstring source = scratch_.Join(L"source.bin");
  ASSERT_TRUE(WriteWholeFile(source, bytes));
  FileHandle file(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  ObjectHandle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  ASSERT_TRUE(mapping);
  Owner<FileViewTraits> view(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(view);

  struct Row {
    const char* name;
    const void* start;
    DWORD type;
  };
  const Row rows[] = {
      {"VirtualAlloc'ed, then made read-only", block.Get(), MEM_PRIVATE},
      {"a read-only view of a file", view.Get(), MEM_MAPPED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MEMORY_BASIC_INFORMATION region = {};
    ASSERT_NE(VirtualQuery(row.start, &region, sizeof(region)), 0u);
    ASSERT_EQ(region.Type, row.type);
    ASSERT_EQ(region.Protect, static_cast<DWORD>(PAGE_READONLY));
    const ResourceBlob blob{static_cast<const uint8_t*>(row.start), bytes.size()};
    ASSERT_TRUE(WriteBlobRecorded(blob, path));
    EXPECT_EQ(recorded_writes.size(), 2u);
    EXPECT_EQ(recorded_releases, std::vector<ReleaseCall>{});
    EXPECT_TRUE(ReadWholeFile(path) == std::optional<std::string>(bytes));
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(blob.data), blob.size) == bytes);
    EXPECT_TRUE(DeleteTestFile(path));
  }
  view.Reset();
  mapping.Reset();
  file.Reset();
  EXPECT_TRUE(DeleteTestFile(source));
}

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

TEST_F(WriteBlobTest, NeverWritesThroughAFileThatStandsAtThePath) {
  const std::wstring path = scratch_.Join(L"standing.bin");
  ASSERT_TRUE(WriteWholeFile(path, std::string(5000, 'o')));
  const std::string bytes = PatternBytes(300);
  FileHandle hold;
  SetLastError(kPoison);
  EXPECT_FALSE(WriteBlobToFile(BlobOf(bytes), path.c_str(), hold));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(hold);
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>(std::string(5000, 'o')));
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

uintptr_t PageStartAtOrAfter(uintptr_t address) {
  return (address + kPageBytes - 1) / kPageBytes * kPageBytes;
}
uintptr_t PageStartAtOrBefore(uintptr_t address) { return address / kPageBytes * kPageBytes; }

// The large resource of the fixture module beside the test program (more than two pieces),
// mapped for its resources only, as the executable's own payload is.
class WriteBlobFromImageTest : public ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_NE(module_.Get(), nullptr) << "cannot map large_resource.dll";
    const HRSRC found = FindResourceW(module_.Get(), L"LARGE.BLOB", MAKEINTRESOURCEW(10));
    ASSERT_NE(found, nullptr);
    resource_.data = static_cast<const uint8_t*>(LockResource(LoadResource(module_.Get(), found)));
    resource_.size = SizeofResource(module_.Get(), found);
    ASSERT_GT(resource_.size, 16 * kMiB);
    MEMORY_BASIC_INFORMATION region = {};
    ASSERT_NE(VirtualQuery(resource_.data, &region, sizeof(region)), 0u);
    ASSERT_EQ(region.Type, static_cast<DWORD>(MEM_IMAGE));
    ASSERT_EQ(region.Protect, static_cast<DWORD>(PAGE_READONLY));
  }
  ResourceModule module_{ProgramDirectory() + L"large_resource.dll"};
  ResourceBlob resource_;
};

// The ranges that one of the two calls was given, in calling order.
std::vector<std::pair<uintptr_t, SIZE_T>> RangesOf(const char* call) {
  std::vector<std::pair<uintptr_t, SIZE_T>> ranges;
  for (const ReleaseCall& release : recorded_releases) {
    if (std::string(release.call) == call) ranges.push_back({release.address, release.bytes});
  }
  return ranges;
}

TEST_F(WriteBlobFromImageTest, ReleasesEveryWholeWrittenPageAndNoOtherWithoutChangingAByte) {
  const uintptr_t resource_start = reinterpret_cast<uintptr_t>(resource_.data);
  const uintptr_t first_page = PageStartAtOrAfter(resource_start);
  ASSERT_GE(resource_.size, first_page - resource_start + 16 * kMiB + 5 + 1);
  struct Row {
    const char* name;
    uintptr_t start;
    uint64_t size;
  };
  const Row rows[] = {
      {"the whole resource: two pieces and a tail", resource_start, resource_.size},
      {"one piece from a page boundary", first_page, 8 * kMiB},
      {"from one byte past a page boundary: two pieces and a tail", first_page + 1, 16 * kMiB + 5},
      {"one page exactly", first_page, kPageBytes},
      {"inside one page", first_page + 100, 1000},
      {"across a page boundary without a whole page", first_page + 100, kPageBytes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ResourceBlob blob{reinterpret_cast<const uint8_t*>(row.start), row.size};
    const std::string expected(reinterpret_cast<const char*>(blob.data), blob.size);
    const std::wstring path = scratch_.Join(L"resource.bin");
    ASSERT_TRUE(WriteBlobRecorded(blob, path));
    EXPECT_TRUE(ReadWholeFile(path) == std::optional<std::string>(expected));
    // Released pages still hold the resource's bytes when they are touched again.
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(blob.data), blob.size) == expected);
    EXPECT_TRUE(DeleteTestFile(path));

    // Each range is told to Windows (VirtualUnlock) and to Wine (MEM_RESET), after its bytes
    // were written, and the ranges are the blob's whole pages.
    const std::vector<std::pair<uintptr_t, SIZE_T>> ranges = RangesOf("VirtualUnlock");
    EXPECT_EQ(RangesOf("MEM_RESET"), ranges);
    for (const ReleaseCall& release : recorded_releases) {
      SCOPED_TRACE(release.call);
      EXPECT_EQ(release.address % kPageBytes, 0u);
      EXPECT_EQ(release.bytes % kPageBytes, 0u);
      EXPECT_GT(release.bytes, 0u);
      EXPECT_GE(release.address, row.start);
      EXPECT_LE(release.address + release.bytes, row.start + release.written_before);
    }
    // Each range ends where the whole pages written so far end and reaches back over the range
    // before it, whose pages a fault in the next piece may have mapped again; every whole page
    // goes after its own piece, and again after the next one, when there is one.
    std::vector<std::pair<uintptr_t, SIZE_T>> expected_ranges;
    uintptr_t own_start = PageStartAtOrAfter(row.start);
    uintptr_t previous_own_start = own_start;
    for (const ReleaseCall& release : recorded_releases) {
      if (std::string(release.call) != "VirtualUnlock") continue;
      const uintptr_t written_end = PageStartAtOrBefore(row.start + release.written_before);
      expected_ranges.push_back({previous_own_start, written_end - previous_own_start});
      previous_own_start = own_start;
      own_start = written_end;
    }
    EXPECT_EQ(ranges, expected_ranges);
    EXPECT_EQ(own_start,
              std::max(PageStartAtOrAfter(row.start), PageStartAtOrBefore(row.start + row.size)));
  }
}

TEST(WriteBlobToFullVolumeTest, WriteFailureLeavesNoFileAndKeepsTheWriteError) {
  const std::wstring root = SmallVolumeRoot();
  if (root.empty()) {
    GTEST_SKIP() << NoSmallVolumeReason();
  }
  ULARGE_INTEGER total_bytes = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(root.c_str(), nullptr, &total_bytes, nullptr));
  ASSERT_LE(total_bytes.QuadPart, 4 * kMiB) << "SORREL_TEST_SMALL_VOLUME is not the small volume";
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
    bool old_file_deleted_first;
  };
  // Deleting the old file gives back its room. Windows fails a write that the volume can take
  // only in part whole with ERROR_DISK_FULL; Wine reports it as a success with a short count
  // (testing/platform.h, kShortWriteOnFullVolume), so there the first call goes through short and
  // the second one, for the rest, meets the full volume: a truncated file is never taken as
  // written.
  const size_t calls_into_room = platform::IsWine() ? 2 : 1;
  const Row rows[] = {
      {"new file", root + L"new.bin", 2 * kMiB, 1, false},
      {"one piece larger than the room of the deleted file", root + L"room.bin", 1 * kMiB,
       calls_into_room, true},
      {"several pieces in the room the deleted file left", root + L"later.bin", 10 * kMiB,
       calls_into_room, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.old_file_deleted_first) ASSERT_TRUE(DeleteTestFile(old_path));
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
