// Bounded wide strings: every operation against tables of cases, with poisoned buffers so that
// writes beyond what an operation may touch show up.
#include "text/bounded_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/poison.h"

namespace {

// A buffer of `size` units filled with the poison unit, then with `text` (no terminator added
// unless the text holds one).
std::vector<wchar_t> Poisoned(size_t size, const std::wstring& text = L"") {
  std::vector<wchar_t> buffer(size, kPoisonUnit);
  // Text beyond size units is cut off, and units behind a shorter text keep the poison.
  for (size_t i = 0; i < text.size() && i < size; ++i) buffer[i] = text[i];
  return buffer;
}

TEST(BoundedLengthTest, CountsUpToCapacityMinusOne) {
  struct Case {
    const char* name;
    const wchar_t* text;
    uint64_t capacity;
    size_t expected;
  };
  // Capacities 0 and 1 give 0 before any unit is read. In the last row units 0 to 3 of "abcdefgh"
  // hold no 0, so the result is capacity-1, which is 4.
  const Case cases[] = {
      {"null text", nullptr, 10, 0},
      {"capacity 0", L"abc", 0, 0},
      {"capacity 1", L"abc", 1, 0},
      {"capacity 2, one unit", L"a", 2, 1},
      {"capacity 2, longer text", L"abcdef", 2, 1},
      {"empty text", L"", 5, 0},
      {"shorter than capacity", L"ab", 5, 2},
      {"exactly capacity-1", L"abcd", 5, 4},
      {"longer than capacity", L"abcdefgh", 5, 4},
  };
  for (const Case& row : cases) {
    // Names the row in a failure message, as the checks below are shared by all rows.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BoundedLength(row.text, row.capacity), row.expected);
  }
}

TEST(BoundedLengthTest, NeverReadsUnitCapacityMinusOne) {
  // Unit 3 is the only 0 and lies at capacity-1: it must not be seen.
  const wchar_t text[] = {L'a', L'b', L'c', 0};
  EXPECT_EQ(BoundedLength(text, 4), 3u);
}

TEST(BoundedCopyTest, CopiesWhenTheSourceFitsAndEmptiesOtherwise) {
  struct Case {
    const char* name;
    uint64_t capacity;
    std::wstring source;
    bool expected;
    std::wstring expected_units;  // the destination's first units afterwards
  };
  // Strings that hold a 0 are built with an explicit count, because construction from the bare
  // literal would end at the first 0. For "abcd" at capacity 4, all four units are written before
  // the copy gives up and resets unit 0, which leaves 0, b, c, d.
  const Case cases[] = {
      {"empty source, capacity 1", 1, L"", true, std::wstring(L"\0", 1)},
      {"one unit, capacity 1", 1, L"a", false, std::wstring(L"\0", 1)},
      {"capacity-1 units fit", 4, L"abc", true, std::wstring(L"abc\0", 4)},
      // Units 1 to capacity-1 keep what was copied; only unit 0 is reset.
      {"capacity units do not fit", 4, L"abcd", false, std::wstring(L"\0bcd", 4)},
      {"longer source", 3, L"abcdef", false, std::wstring(L"\0bc", 3)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Eight units exceed the largest capacity in the table, 4, so each row leaves poisoned units
    // behind the capacity for the last loop to check.
    std::vector<wchar_t> destination = Poisoned(8);
    EXPECT_EQ(BoundedCopy(destination.data(), row.capacity, row.source.c_str()), row.expected);
    // The explicit size carries the comparison past embedded zeros, so the units behind a reset
    // unit 0 are compared too.
    EXPECT_EQ(std::wstring(destination.data(), row.expected_units.size()), row.expected_units);
    for (size_t i = row.capacity; i < destination.size(); ++i)
      EXPECT_EQ(destination[i], kPoisonUnit);
  }
}

TEST(BoundedCopyTest, RefusesWithoutWritingForNullOrZeroCapacity) {
  std::vector<wchar_t> destination = Poisoned(4);
  EXPECT_FALSE(BoundedCopy(destination.data(), 0, L"a"));
  // Even the reset of unit 0 must not happen at capacity 0, as there is no unit that may be
  // written.
  EXPECT_EQ(destination, Poisoned(4));
  EXPECT_FALSE(BoundedCopy(nullptr, 4, L"a"));
}

TEST(BoundedCopyTest, ShiftsTextOneUnitLeftWithinItsOwnBuffer) {
  BoundedString<260> path;
  // An ASSERT, because the shift below means nothing unless the quoted path was stored first.
  ASSERT_TRUE(path.Copy(L"\"C:\\Program Files\\setup.exe\""));
  // Source and destination overlap. Going forward, unit i+1 is read before the next step
  // overwrites it; a copy running from the end would destroy units still to be read. Only the
  // opening quote goes, the closing one stays.
  EXPECT_TRUE(BoundedCopy(path.Data(), 260, path.Data() + 1));
  EXPECT_EQ(std::wstring(path.Data()), L"C:\\Program Files\\setup.exe\"");
}

TEST(BoundedAppendTest, AppendsOnlyWhenTheWholeResultFits) {
  struct Case {
    const char* name;
    uint64_t capacity;
    std::wstring destination;  // initial units, terminator included where there is one
    std::wstring source;
    bool expected;
    std::wstring expected_units;
  };
  // With "ab" at capacity 6, four units are free: "cde" and its terminator fill them, while "cdef"
  // finds no room for its 0. The refused append has by then written d, e and f behind the restored
  // terminator, so that row compares only the first three units. At capacity 1 the length counts
  // as 0, so the x itself is overwritten.
  const Case cases[] = {
      {"result of capacity-1 fits", 6, std::wstring(L"ab\0", 3), L"cde", true,
       std::wstring(L"abcde\0", 6)},
      {"one unit more is refused", 6, std::wstring(L"ab\0", 3), L"cdef", false,
       std::wstring(L"ab\0", 3)},
      {"empty source on a short text", 4, std::wstring(L"ab\0", 3), L"", true,
       std::wstring(L"ab\0", 3)},
      {"empty source, capacity 2", 2, std::wstring(L"\0", 1), L"", true, std::wstring(L"\0", 1)},
      {"capacity 1 ends empty, empty source", 1, L"x", L"", true, std::wstring(L"\0", 1)},
      {"capacity 1 ends empty, other source", 1, L"x", L"a", false, std::wstring(L"\0", 1)},
      // No 0 among the first capacity-1 units: the text counts as capacity-1 long.
      {"unterminated destination, empty source", 4, L"abcd", L"", true, std::wstring(L"abc\0", 4)},
      {"unterminated destination, other source", 4, L"abcd", L"x", false,
       std::wstring(L"abc\0", 4)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // An initial text may not be longer than its row's capacity, or the poison check at the end
    // would meet the text's own units.
    std::vector<wchar_t> destination = Poisoned(10, row.destination);
    EXPECT_EQ(BoundedAppend(destination.data(), row.capacity, row.source.c_str()), row.expected);
    EXPECT_EQ(std::wstring(destination.data(), row.expected_units.size()), row.expected_units);
    for (size_t i = row.capacity; i < destination.size(); ++i)
      EXPECT_EQ(destination[i], kPoisonUnit);
  }
}

TEST(BoundedAppendTest, RefusesWithoutWritingForNullOrZeroCapacity) {
  std::vector<wchar_t> destination = Poisoned(4, std::wstring(L"a\0", 2));
  const std::vector<wchar_t> before = destination;
  // The length is 0 here and so is the room left, so even an empty source, which needs one unit
  // for its terminator, is refused.
  EXPECT_FALSE(BoundedAppend(destination.data(), 0, L""));
  EXPECT_EQ(destination, before);
  // The length of a null text is 0, so the null test is reached without reading the destination.
  EXPECT_FALSE(BoundedAppend(nullptr, 4, L"a"));
}

TEST(BoundedStringTest, KeepsItsGuardUnitAtEveryCapacityInUse) {
  BoundedString<2> two;
  BoundedString<3> three;
  BoundedString<260> path;
  BoundedString<300> descriptor;
  BoundedString<1040> command;
  const std::wstring long_text(2000, L'x');
  // The copy writes units 0 and 1 and then gives up; a write one unit further would put an x into
  // the guard.
  EXPECT_FALSE(two.Copy(long_text.c_str()));
  // Appending to a fresh string relies on the constructor's 0 in unit 0, which makes the length 0.
  EXPECT_FALSE(three.Append(long_text.c_str()));
  EXPECT_TRUE(path.Copy(std::wstring(259, L'p').c_str()));
  // One unit is left, the one holding the terminator: q is written there and then replaced by 0,
  // so the length stays 259.
  EXPECT_FALSE(path.Append(L"q"));
  EXPECT_TRUE(descriptor.Copy(std::wstring(299, L'd').c_str()));
  EXPECT_TRUE(command.Copy(std::wstring(1000, L'c').c_str()));
  // 1000 + 39 = 1039 units, capacity-1, the longest text that still leaves room for the
  // terminator.
  EXPECT_TRUE(command.Append(std::wstring(39, L'c').c_str()));
  EXPECT_FALSE(command.Append(L"c"));
  // Index N is a valid element, since the array has N+1 units; it still holds the 0 from
  // construction.
  EXPECT_EQ(two[2], 0);
  EXPECT_EQ(three[3], 0);
  EXPECT_EQ(path[260], 0);
  EXPECT_EQ(descriptor[300], 0);
  EXPECT_EQ(command[1040], 0);
  EXPECT_EQ(path.Length(), 259u);
  EXPECT_EQ(command.Length(), 1039u);
  EXPECT_TRUE(two.IsEmpty());
  EXPECT_TRUE(three.IsEmpty());
}

TEST(HasPrefixIgnoringCaseTest, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* name;
    const wchar_t* text;
    const wchar_t* prefix;
    bool expected;
  };
  // A text shorter than the prefix ends the comparison at its own terminator: for "sorr" the 0
  // meets the e and differs, so nothing behind it is read. U+00C4 and U+00E4 differ only in bit
  // 0x20, the bit that folding sets, so they would match if folding were not limited to A to Z.
  const Case cases[] = {
      {"empty prefix", L"sorrel", L"", true},
      {"empty prefix, empty text", L"", L"", true},
      {"null text", nullptr, L"a", false},
      {"null prefix", L"a", nullptr, false},
      {"both null", nullptr, nullptr, false},
      {"upper text, lower prefix", L"SORREL.PACKED.7Z", L"sorrel", true},
      {"lower text, upper prefix", L"setup.exe", L"SETUP", true},
      {"mixed case", L"SeTuP", L"setup", true},
      {"prefix longer than text", L"sorr", L"sorrel", false},
      {"not at the start", L"xsorrel", L"sorrel", false},
      {"non-ASCII letters match only themselves", L"\u00C4rger", L"\u00E4r", false},
      {"non-ASCII identical", L"\u00C4rger", L"\u00C4r", true},
      // '@' (0x40) and '[' (0x5B) lie just outside A to Z and are not folded onto '`' and '{'.
      {"neighbours of A to Z", L"@[", L"`{", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HasPrefixIgnoringCase(row.text, row.prefix), row.expected);
  }
}

TEST(FindIgnoringCaseTest, ReturnsTheLeftmostOccurrence) {
  struct Case {
    const char* name;
    const wchar_t* text;
    const wchar_t* needle;
    ptrdiff_t expected;  // index into text, or -1 for null
  };
  // In "aab" the try at unit 0 fails on its second unit and the search starts again at unit 1. The
  // search knows no word or number limits, so "2.4" is found inside "2.41".
  const Case cases[] = {
      {"null needle", L"abc", nullptr, 0},
      {"empty needle", L"abc", L"", 0},
      {"empty text", L"", L"a", -1},
      {"needle longer than text", L"ab", L"abc", -1},
      {"needle at the end", L"C:\\Sorrel 2.4\\setup.exe", L"SETUP.EXE", 14},
      {"leftmost of several", L"2.4 and 2.4", L"2.4", 0},
      {"overlapping candidate", L"aab", L"ab", 1},
      {"case folded", L"C:\\Product\\V2.4.1\\x", L"v2.4", 11},
      {"leading part of a longer version", L"setup-2.41.exe", L"2.4", 6},
      {"absent", L"version 2.5", L"2.4", -1},
      {"text is exactly the needle", L"abc", L"ABC", 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const wchar_t* found = FindIgnoringCase(row.text, row.needle);
    if (row.expected < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Compares addresses, not text, so the result must point into the row's own text at the
      // expected place.
      EXPECT_EQ(found, row.text + row.expected);
    }
  }
  // The needle is tested before the text is read, so a null text comes back unchanged for a null
  // or empty needle.
  EXPECT_EQ(FindIgnoringCase(nullptr, nullptr), nullptr);
  EXPECT_EQ(FindIgnoringCase(nullptr, L""), nullptr);
}

TEST(FindAfterLastSeparatorTest, FindsThePositionBehindTheLastBackslash) {
  struct Case {
    const char* name;
    const wchar_t* path;
    uint64_t length;
    size_t expected;
  };
  // The result is an index just behind the backslash, so a path that ends with one gives its full
  // length, 7. Length 5 covers only "C:\di"; the backslash at unit 6 is not examined and the one
  // at unit 2 gives 3.
  const Case cases[] = {
      {"length 0", L"C:\\a", 0, 0},
      {"no backslash", L"setup.exe", 9, 0},
      {"only the first unit", L"\\setup", 6, 1},
      {"ends with a backslash", L"C:\\dir\\", 7, 7},
      {"ordinary path", L"C:\\dir\\boot.exe", 15, 7},
      {"forward slashes ignored", L"C:/dir/boot.exe", 15, 0},
      {"only the first length units", L"C:\\dir\\boot.exe", 5, 3},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FindAfterLastSeparator(row.path, row.length), row.path + row.expected);
  }
  // Terminators inside the examined units do not stop the scan.
  const wchar_t embedded[] = {L'a', 0, L'\\', L'b', 0};
  // A search that first measured the text would see only the a and return path itself; here the
  // backslash at unit 2 gives 3.
  EXPECT_EQ(FindAfterLastSeparator(embedded, 4), embedded + 3);
}

TEST(FillBytesTest, WritesTheLowEightBitsIntoCountBytes) {
  unsigned char bytes[8];
  for (unsigned char& byte : bytes) byte = 0xAA;
  // A count of 0 writes nothing but still returns the destination; a stray write would leave 0x34
  // in place of 0xAA.
  EXPECT_EQ(FillBytes(bytes, 0x1234, 0), bytes);
  for (unsigned char byte : bytes) EXPECT_EQ(byte, 0xAA);
  // Filling starts at byte 1 and covers six bytes, so bytes 0 and 7 guard both ends. Of 0x7F01
  // only 0x01 is written.
  EXPECT_EQ(FillBytes(bytes + 1, 0x7F01, 6), bytes + 1);
  const unsigned char expected[8] = {0xAA, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xAA};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
}

}  // namespace
