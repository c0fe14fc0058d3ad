// ExpandCabinet and its FDI callbacks against the system's cabinet.dll: what is written, what
// is left after a failure, and what the destination is given from the cabinet entry.
#include "unpack/cabinet.h"

#include <gtest/gtest.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "unpack/tests/cabinet_builder.h"
#include "testing/import_hook.h"
#include "testing/platform.h"
#include "testing/program_directory.h"
#include "testing/scratch_directory.h"

namespace {

// The entry date and time used wherever a test does not look at them.
const uint16_t kEntryDate = DosDate(2021, 6, 15);
const uint16_t kEntryTime = DosTime(13, 45, 30);

// Content that differs from offset to offset, seeded so that two files differ.
std::string Content(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t offset = 0; offset < size; ++offset) {
    bytes[offset] = static_cast<char>((offset * 7 + seed * 13 + offset / 251) & 0xFF);
  }
  return bytes;
}

StoredFile Stored(const std::string& name, const std::string& content, uint16_t attributes = 0) {
  return StoredFile{name, content, kEntryDate, kEntryTime, attributes};
}

// ExpandCabinet, letting go of the hold on the expanded file at once, so that the test may open
// it as it likes; a file expanded is a file held.
bool ExpandAndLetGo(const wchar_t* cabinet_path, const wchar_t* destination_path) {
  FileHandle hold;
  const bool expanded = ExpandCabinet(cabinet_path, destination_path, hold);
  EXPECT_EQ(static_cast<bool>(hold), expanded);
  return expanded;
}

class CabinetTest : public ScratchTest {
 protected:
  std::wstring PlaceCabinet(const std::wstring& name, const std::string& bytes) {
    const std::wstring path = scratch_.Join(name);
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    return path;
  }
};

TEST_F(CabinetTest, ExpandsAnMszipCabinetMadeByGcab) {
  // Made by the build: gcab compressed the text beside it.
  const std::optional<std::string> cabinet =
      ReadWholeFile(ProgramDirectory() + L"cabinet_mszip_fixture.cab");
  const std::optional<std::string> expected =
      ReadWholeFile(ProgramDirectory() + L"cabinet_mszip_fixture.txt");
  ASSERT_TRUE(cabinet.has_value() && expected.has_value());
  ASSERT_GT(expected->size(), 3u * cabinet_format::kBlockBytes);  // several MSZIP blocks
  const std::wstring cabinet_path = PlaceCabinet(L"SETUP.EX_", *cabinet);
  const std::wstring destination = scratch_.Join(L"setup.exe");
  ASSERT_TRUE(ExpandAndLetGo(cabinet_path.c_str(), destination.c_str()));
  const std::optional<std::string> written = ReadWholeFile(destination);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written == *expected);
  EXPECT_EQ(ListDirectory(scratch_.Path()),
            (std::vector<std::wstring>{L"SETUP.EX_", L"setup.exe"}));
  EXPECT_TRUE(DeleteTestFile(cabinet_path));
  EXPECT_TRUE(DeleteTestFile(destination));
}

TEST_F(CabinetTest, WritesTheFirstFileAloneUnderTheDestinationName) {
  const std::string first = Content(40000, 1);  // spans two blocks
  const std::string second = Content(3000, 2);
  const std::wstring cabinet_path =
      PlaceCabinet(L"two.cab", BuildCabinet(StoredCabinet({Stored("inner-first.dat", first),
                                                           Stored("inner-second.dat", second)})));
  const std::wstring destination = scratch_.Join(L"expanded.bin");
  ASSERT_TRUE(ExpandAndLetGo(cabinet_path.c_str(), destination.c_str()));
  const std::optional<std::string> written = ReadWholeFile(destination);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written == first);
  EXPECT_EQ(ListDirectory(scratch_.Path()),
            (std::vector<std::wstring>{L"expanded.bin", L"two.cab"}));
  EXPECT_TRUE(DeleteTestFile(cabinet_path));
  EXPECT_TRUE(DeleteTestFile(destination));
}

TEST_F(CabinetTest, NeverWritesThroughADestinationThatStands) {
  const std::string content = Content(100, 3);
  const std::wstring cabinet_path =
      PlaceCabinet(L"one.cab", BuildCabinet(StoredCabinet({Stored("setup.exe", content)})));
  const std::wstring destination = scratch_.Join(L"setup.exe");
  ASSERT_TRUE(WriteWholeFile(destination, std::string(10000, 'o')));
  EXPECT_FALSE(ExpandAndLetGo(cabinet_path.c_str(), destination.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "an expansion that failed";
  EXPECT_EQ(ReadWholeFile(destination), std::optional<std::string>(std::string(10000, 'o')));
  EXPECT_TRUE(DeleteTestFile(cabinet_path));
  EXPECT_TRUE(DeleteTestFile(destination));
}

// A first block that cannot be inflated: the deflate block type 3 is reserved.
CabinetDataBlock BrokenMszipBlock(uint16_t expanded_size) {
  return CabinetDataBlock{std::string("CK\x07\x00\x00\x00", 6), expanded_size};
}

CabinetLayout DamagedFirstBlock() {
  CabinetLayout layout;
  layout.compression = cabinet_format::kMszip;
  layout.files = {{"setup.exe", 1000, 0, 0, kEntryDate, kEntryTime, 0}};
  layout.blocks = {BrokenMszipBlock(1000)};
  return layout;
}

// A good full block, then one that cannot be inflated: part of the file has been written when
// the library fails.
CabinetLayout DamagedSecondBlock() {
  CabinetLayout layout;
  layout.compression = cabinet_format::kMszip;
  layout.files = {
      {"setup.exe", cabinet_format::kBlockBytes + 1000, 0, 0, kEntryDate, kEntryTime, 0}};
  layout.blocks = {MszipStoredBlock(Content(cabinet_format::kBlockBytes, 4)),
                   BrokenMszipBlock(1000)};
  return layout;
}

// The first file began in an earlier cabinet of the set.
CabinetLayout ContinuedFromPrevious() {
  CabinetLayout layout = StoredCabinet({Stored("setup.exe", Content(500, 5))});
  layout.flags = cabinet_format::kPreviousCabinet;
  layout.previous_cabinet = "part1.cab";
  layout.previous_disk = "disk 1";
  layout.cabinet_index = 1;
  layout.files[0].folder = cabinet_format::kContinuedFromPrevious;
  return layout;
}

// The first file goes on in a later cabinet: this one holds only its first 500 bytes.
CabinetLayout ContinuedToNext() {
  CabinetLayout layout = StoredCabinet({Stored("setup.exe", Content(500, 6))});
  layout.flags = cabinet_format::kNextCabinet;
  layout.next_cabinet = "part2.cab";
  layout.next_disk = "disk 2";
  layout.files[0].folder = cabinet_format::kContinuedToNext;
  layout.files[0].size = 5000;
  return layout;
}

TEST_F(CabinetTest, FailureLeavesNothingAtTheDestination) {
  const std::string stored = BuildCabinet(StoredCabinet({Stored("setup.exe", Content(5000, 7))}));
  struct Row {
    const char* name;
    std::string cabinet;
    bool destination_existed;
  };
  const Row rows[] = {
      {"first data block damaged", BuildCabinet(DamagedFirstBlock()), false},
      {"second data block damaged, first written", BuildCabinet(DamagedSecondBlock()), false},
      {"damaged, over an existing destination", BuildCabinet(DamagedSecondBlock()), true},
      {"first file continued from a previous cabinet", BuildCabinet(ContinuedFromPrevious()),
       false},
      {"first file continued into a next cabinet", BuildCabinet(ContinuedToNext()), false},
      {"data cut short", stored.substr(0, stored.size() - 100), false},
      {"not a cabinet", std::string(4000, 'x'), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring cabinet_path = PlaceCabinet(L"setup.cab", row.cabinet);
    const std::wstring destination = scratch_.Join(L"setup.exe");
    if (row.destination_existed) ASSERT_TRUE(WriteWholeFile(destination, "old setup"));
    EXPECT_FALSE(ExpandAndLetGo(cabinet_path.c_str(), destination.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "an expansion that failed";
    if (row.destination_existed) {
      // Never written through, so never emptied or removed either.
      EXPECT_EQ(ReadWholeFile(destination), std::optional<std::string>("old setup"));
      EXPECT_TRUE(DeleteTestFile(destination));
    }
    EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{L"setup.cab"});
    EXPECT_TRUE(DeleteTestFile(cabinet_path));
    DeleteTestFile(destination);  // only if the expectation above failed
  }
}

int recorded_flushes = 0;
decltype(&::FlushFileBuffers) original_flush = nullptr;

BOOL WINAPI CountingFlushFileBuffers(HANDLE file) {
  ++recorded_flushes;
  return original_flush(file);
}

TEST_F(CabinetTest, FlushesAFinishedDestinationOnceAndAnUnfinishedOneNever) {
  struct Row {
    const char* name;
    std::string cabinet;
    bool expanded;
    int flushes;
  };
  const Row rows[] = {
      {"finished", BuildCabinet(StoredCabinet({Stored("a", Content(70000, 10)), Stored("b", "b")})),
       true, 1},
      {"damaged", BuildCabinet(DamagedSecondBlock()), false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring cabinet_path = PlaceCabinet(L"setup.cab", row.cabinet);
    const std::wstring destination = scratch_.Join(L"setup.exe");
    recorded_flushes = 0;
    {
      ImportHook hook("kernel32.dll", "FlushFileBuffers", &CountingFlushFileBuffers);
      ASSERT_TRUE(hook.IsInstalled());
      original_flush = hook.Original<decltype(&::FlushFileBuffers)>();
      EXPECT_EQ(ExpandAndLetGo(cabinet_path.c_str(), destination.c_str()), row.expanded);
    }
    EXPECT_EQ(recorded_flushes, row.flushes);
    EXPECT_TRUE(DeleteTestFile(cabinet_path));
    EXPECT_TRUE(DeleteTestFile(destination));
  }
}

TEST_F(CabinetTest, CabinetPathsThatCannotBeSplitOrOpenedGiveFalse) {
  const std::string cabinet = BuildCabinet(StoredCabinet({Stored("setup.exe", Content(100, 8))}));
  // A valid cabinet in the working folder: a path without a folder must not reach it.
  ASSERT_TRUE(WriteWholeFile(L"relative.cab", cabinet));
  const std::wstring destination = scratch_.Join(L"setup.exe");
  struct Row {
    const char* name;
    std::wstring cabinet_path;
  };
  const Row rows[] = {
      {"no backslash", L"relative.cab"},
      {"only backslash is the first unit", L"\\relative.cab"},
      {"empty", L""},
      {"ends with the backslash", scratch_.Path()},
      {"missing cabinet", scratch_.Join(L"missing.cab")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(ExpandAndLetGo(row.cabinet_path.c_str(), destination.c_str()));
    EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{});
  }
  EXPECT_TRUE(DeleteTestFile(L"relative.cab"));
}

// The library is never given the real path, so its own limit (a path of at most 256 bytes in
// UTF-8) does not apply: a folder of 124 units of "\u00e9" (248 bytes in UTF-8) or 90 of
// "\u65e5" (270 bytes) is far inside the bootstrapper's own limits.
TEST_F(CabinetTest, WorksInAFolderWithNonAsciiCharacters) {
  struct Row {
    const char* name;
    std::wstring folder_name;
  };
  const Row rows[] = {
      // Latin letters with marks, Greek, CJK and a character outside the basic plane.
      {"mixed scripts", L"\u00dcn\u00efc\u00f8d\u00e9 \u0394 \u65e5\u672c \U0001F4E6"},
      {"124 units of e with acute", std::wstring(124, L'\u00e9')},
      {"90 units of CJK", std::wstring(90, L'\u65e5')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring folder = scratch_.Join(row.folder_name);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    const std::string content = Content(2000, 9);
    const std::wstring cabinet_path = folder + L"\\K\u00e4se \u03a3.cab";
    ASSERT_TRUE(
        WriteWholeFile(cabinet_path, BuildCabinet(StoredCabinet({Stored("setup.exe", content)}))));
    const std::wstring destination = folder + L"\\s\u00e9tup \u65e5.exe";
    ASSERT_TRUE(ExpandAndLetGo(cabinet_path.c_str(), destination.c_str()));
    EXPECT_EQ(ReadWholeFile(destination), std::optional<std::string>(content));
    EXPECT_TRUE(DeleteTestFile(cabinet_path));
    EXPECT_TRUE(DeleteTestFile(destination));
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
  }
}

// The UTF-8 texts the code under test converted to while recording.
std::vector<std::string> recorded_conversions;
decltype(&::WideCharToMultiByte) original_to_multi_byte = nullptr;

int WINAPI RecordingWideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_units,
                                        LPSTR bytes, int byte_count, LPCCH default_char,
                                        LPBOOL used_default) {
  const int result = original_to_multi_byte(code_page, flags, wide, wide_units, bytes, byte_count,
                                            default_char, used_default);
  if (result > 0 && bytes != nullptr) recorded_conversions.emplace_back(bytes, result);
  return result;
}

// A path with a lone surrogate (NTFS allows one in a name) has no UTF-8 form. Converted with
// U+FFFD in its place it would name another folder, one that anybody may have made beside it;
// the path is never converted, so only the folder it names itself is ever read, and the folder
// with U+FFFD in its name, which holds a cabinet, never is. (Wine cannot make a folder with a
// lone surrogate in its name, so the path with it names nothing here and the expansion fails;
// on NTFS it may hold the genuine cabinet, which is then expanded.)
TEST_F(CabinetTest, PathWithALoneSurrogateFailsAndNoLookalikeIsRead) {
  const std::string lookalike_content = Content(500, 4);
  const std::string lookalike =
      BuildCabinet(StoredCabinet({Stored("setup.exe", lookalike_content)}));
  const std::wstring lookalike_folder = scratch_.Join(L"a\uFFFD");
  ASSERT_TRUE(CreateDirectoryW(lookalike_folder.c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(lookalike_folder + L"\\SETUP.EX_", lookalike));
  ASSERT_TRUE(WriteWholeFile(scratch_.Join(L"SETUP.EX_\uFFFD"), lookalike));
  const std::wstring destination = scratch_.Join(L"setup.exe");
  struct Row {
    const char* name;
    std::wstring cabinet_path;
  };
  const Row rows[] = {
      {"lone high surrogate in the folder",
       scratch_.Join(std::wstring(L"a") + L'\xD800') + L"\\SETUP.EX_"},
      {"lone low surrogate in the folder",
       scratch_.Join(std::wstring(L"a") + L'\xDC00') + L"\\SETUP.EX_"},
      {"lone surrogate in the file name", scratch_.Join(std::wstring(L"SETUP.EX_") + L'\xDBFF')},
      {"surrogates in reverse order",
       scratch_.Join(std::wstring(L"a") + L'\xDC00' + L'\xD800') + L"\\SETUP.EX_"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    recorded_conversions.clear();
    bool expanded = true;
    {
      ImportHook hook("kernel32.dll", "WideCharToMultiByte", &RecordingWideCharToMultiByte);
      ASSERT_TRUE(hook.IsInstalled());
      original_to_multi_byte = hook.Original<decltype(&::WideCharToMultiByte)>();
      expanded = ExpandAndLetGo(row.cabinet_path.c_str(), destination.c_str());
    }
    EXPECT_FALSE(expanded);
    EXPECT_FALSE(PathExists(destination));
    for (const std::string& converted : recorded_conversions) {
      EXPECT_EQ(converted.find("\xEF\xBF\xBD"), std::string::npos) << "converted to U+FFFD";
    }
  }
  EXPECT_TRUE(DeleteTestFile(scratch_.Join(L"SETUP.EX_\uFFFD")));
  EXPECT_TRUE(DeleteTestFile(lookalike_folder + L"\\SETUP.EX_"));
  EXPECT_TRUE(RemoveDirectoryW(lookalike_folder.c_str()));
}

ULONGLONG AsNumber(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME UtcTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME system_time = {year, month, 0, day, hour, minute, second, 0};
  FILETIME file_time = {};
  SystemTimeToFileTime(&system_time, &file_time);
  return file_time;
}

// The FileBasicInformation records the code under test hands to NtSetInformationFile.
struct BasicInformationCall {
  FILE_BASIC_INFORMATION record;
  ULONG length;
};
std::vector<BasicInformationCall> recorded_basic_information;
decltype(&::NtSetInformationFile) original_set_information = nullptr;

NTSTATUS NTAPI RecordingNtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK io_status, PVOID data,
                                             ULONG length,
                                             FILE_INFORMATION_CLASS information_class) {
  if (information_class == FileBasicInformation) {
    BasicInformationCall call = {};
    call.record = *static_cast<const FILE_BASIC_INFORMATION*>(data);
    call.length = length;
    recorded_basic_information.push_back(call);
  }
  return original_set_information(file, io_status, data, length, information_class);
}

bool ExpandRecorded(const std::wstring& cabinet_path, const std::wstring& destination) {
  recorded_basic_information.clear();
  ImportHook hook("ntdll.dll", "NtSetInformationFile", &RecordingNtSetInformationFile);
  EXPECT_TRUE(hook.IsInstalled());
  original_set_information = hook.Original<decltype(&::NtSetInformationFile)>();
  return ExpandAndLetGo(cabinet_path.c_str(), destination.c_str());
}

// The attributes a destination ends with for a cabinet entry's attribute field: only
// read-only, hidden, system and archive carry over; with none of them the file keeps the
// attributes it was created with, archive. Under Wine archive is reported on every regular file
// (testing/platform.h, kArchiveAttribute), so hidden alone reads back as hidden and archive.
DWORD ExpectedAttributes(uint16_t entry_attributes) {
  const DWORD carried = entry_attributes & 0x27u;
  const DWORD kept = carried != 0 ? carried : FILE_ATTRIBUTE_ARCHIVE;
  return platform::IsWine() ? kept | FILE_ATTRIBUTE_ARCHIVE : kept;
}

TEST_F(CabinetTest, DestinationTakesTheEntryCreationTimeAsLocalTimeAndFourAttributeBits) {
  // The entry's time is local time, converted with the machine's zone as it is now, daylight
  // saving included if it is in effect now, whatever the season of the date converted (that is
  // what LocalFileTimeToFileTime documents). CTest runs this program with TZ=JST-9, which Wine
  // turns into a bias of -540 minutes, so that local time and UTC differ; Windows keeps the
  // machine's zone (testing/platform.h, kTimeZoneFromEnvironment), which the expectation follows.
  TIME_ZONE_INFORMATION zone = {};
  const DWORD season = GetTimeZoneInformation(&zone);
  ASSERT_NE(season, TIME_ZONE_ID_INVALID) << GetLastError();
  const LONG bias_minutes = zone.Bias + (season == TIME_ZONE_ID_DAYLIGHT   ? zone.DaylightBias
                                         : season == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                                           : 0);
  RecordProperty("bias_minutes", static_cast<int>(bias_minutes));
  // 2021-06-15 13:45:30 local time, as UTC: local time plus the bias.
  constexpr LONGLONG kTicksPerMinute = 600000000;
  const FILETIME local_creation = UtcTime(2021, 6, 15, 13, 45, 30);
  const ULONGLONG expected_ticks = AsNumber(local_creation) + bias_minutes * kTicksPerMinute;
  const FILETIME expected_creation = {static_cast<DWORD>(expected_ticks),
                                      static_cast<DWORD>(expected_ticks >> 32)};
  const uint16_t entry_attributes[] = {0x00, 0x01, 0x02, 0x04, 0x20, 0x27,
                                       0x08, 0x10, 0x40, 0x80, 0xFF, 0x58};
  for (const uint16_t attributes : entry_attributes) {
    SCOPED_TRACE("entry attributes 0x" + std::to_string(attributes));
    // Name bytes are ASCII, so the name-is-UTF-8 bit (0x80) changes nothing about the name.
    const std::wstring cabinet_path =
        PlaceCabinet(L"attributes.cab",
                     BuildCabinet(StoredCabinet({Stored("setup.exe", "content", attributes)})));
    const std::wstring destination = scratch_.Join(L"setup.exe");
    FILETIME before = {};
    GetSystemTimeAsFileTime(&before);
    ASSERT_TRUE(ExpandRecorded(cabinet_path, destination));
    FILETIME after = {};
    GetSystemTimeAsFileTime(&after);

    // What was asked of the system: the creation time and the carried bits, nothing else.
    ASSERT_EQ(recorded_basic_information.size(), 1u);
    const BasicInformationCall& call = recorded_basic_information[0];
    EXPECT_EQ(call.length, 40u);
    EXPECT_EQ(static_cast<ULONGLONG>(call.record.CreationTime.QuadPart),
              AsNumber(expected_creation));
    EXPECT_EQ(call.record.LastAccessTime.QuadPart, 0);
    EXPECT_EQ(call.record.LastWriteTime.QuadPart, 0);
    EXPECT_EQ(call.record.ChangeTime.QuadPart, 0);
    EXPECT_EQ(call.record.FileAttributes, attributes & 0x27u);

    // What the file shows.
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(destination.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, ExpectedAttributes(attributes));
    if (platform::IsWine()) {
      // The creation time stays the time the file was made (kCreationTime).
      EXPECT_GE(AsNumber(data.ftCreationTime) + 10000000, AsNumber(before));
    } else {
      EXPECT_EQ(AsNumber(data.ftCreationTime), AsNumber(expected_creation));
    }
    // The last write is the time of writing; file times may be cut to whole seconds.
    EXPECT_GE(AsNumber(data.ftLastWriteTime) + 10000000, AsNumber(before));
    EXPECT_LE(AsNumber(data.ftLastWriteTime), AsNumber(after));
    EXPECT_EQ(ReadWholeFile(destination), std::optional<std::string>("content"));
    EXPECT_TRUE(DeleteTestFile(cabinet_path));
    EXPECT_TRUE(DeleteTestFile(destination));
  }
}

}  // namespace
