// ToHexDigits: digits, terminator and the capacity rule, on poisoned buffers.
#include "workdir/hex_digits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/poison.h"

namespace {

// The tests run ToHexDigits on buffers prefilled with kPoisonUnit, so both the units it writes and
// those it must leave alone can be checked. The first test walks a table of accepted and refused
// capacities; the second passes a count whose doubling wraps to zero.
TEST(ToHexDigitsTest, WritesUpperCaseDigitsAndTerminatorWhenTheyFit) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t capacity;
    bool expected;
    std::wstring expected_units;  // what the buffer's first units read afterwards
  };
  const Case cases[] = {
      {"the work-directory example",
       {0x3C, 0x0E, 0x7F, 0x00},
       9,
       true,
       std::wstring(L"3C0E7F00\0", 9)},
      {"every digit, upper case",
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       17,
       true,
       std::wstring(L"0123456789ABCDEF\0", 17)},
      {"high and low nibbles kept apart", {0xF0, 0x0F}, 5, true, std::wstring(L"F00F\0", 5)},
      {"room to spare", {0xA5}, 8, true, std::wstring(L"A5\0", 3)},
      {"no bytes, room for the terminator", {}, 1, true, std::wstring(L"\0", 1)},
      {"no bytes, no room", {}, 0, false, L""},
      {"capacity exactly twice the count", {0x3C, 0x0E, 0x7F, 0x00}, 8, false, L""},
      {"capacity below twice the count", {0x12, 0x34}, 3, false, L""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The buffer is longer than the capacity passed for any row, so a write past that capacity
    // lands in owned memory and shows up as lost poison.
    std::vector<wchar_t> out(24, kPoisonUnit);
    EXPECT_EQ(ToHexDigits(row.bytes.data(), row.bytes.size(), out.data(), row.capacity),
              row.expected);
    // The explicit length brings the terminator into the comparison. A refused row expects no
    // units, so the loop below then demands that all 24 are untouched.
    EXPECT_EQ(std::wstring(out.data(), row.expected_units.size()), row.expected_units);
    for (size_t i = row.expected_units.size(); i < out.size(); ++i) {
      ASSERT_EQ(out[i], kPoisonUnit) << "unit " << i;
    }
  }
}

TEST(ToHexDigitsTest, RefusesACountWhoseDigitsWouldOverflowTheSize) {
  const uint8_t byte = 0x11;
  wchar_t out[4] = {kPoisonUnit, kPoisonUnit, kPoisonUnit, kPoisonUnit};
  // Twice this count wraps to 0; the capacity test must not be fooled by it.
  EXPECT_FALSE(ToHexDigits(&byte, SIZE_MAX / 2 + 1, out, 4));
  // With a wrapped index, out[2 * count] is out[0], the unit where a wrongly accepted call would
  // put its terminator.
  EXPECT_EQ(out[0], kPoisonUnit);
}

}  // namespace
