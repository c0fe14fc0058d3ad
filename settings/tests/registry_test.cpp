// Tests of the registry reads on the real registry: the value reading rule through both
// readers, the registry views, and the RegistryKey holder.
#include "settings/registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testing/platform.h"
#include "testing/product_key.h"

namespace {

constexpr wchar_t kValueName[] = L"Probe";
constexpr wchar_t kOwnKey[] = L"Software\\SorrelSettingsRegistryTest";
constexpr wchar_t kMarker = 0xABAB;
constexpr size_t kBufferUnits = 16;

struct KeyPathRow {
  const char* name;
  std::wstring path;
  bool well_formed;
};

// The form an image's product key must have: key names of 1 to 255 units joined by single
// backslashes, no control character. Only the units given are looked at.
TEST(KeyPathTest, WellFormedKeyPaths) {
  const KeyPathRow rows[] = {
      {"three names", L"Software\\Vendor\\Product", true},
      {"one name", L"Vendor", true},
      {"spaces, dots and letters beyond ASCII", L"Software\\Gr\u00FCn Vendor\\v1.2 ..", true},
      {"a name of 255 units", L"Software\\" + std::wstring(255, L'v'), true},
      {"a name of 256 units", L"Software\\" + std::wstring(256, L'v'), false},
      {"two names of 255 units", std::wstring(255, L'a') + L"\\" + std::wstring(255, L'b'), true},
      {"empty", L"", false},
      {"a backslash alone", L"\\", false},
      {"leading backslash", L"\\Software\\Vendor", false},
      {"trailing backslash", L"Software\\Vendor\\", false},
      {"two backslashes in a row", L"Software\\\\Vendor", false},
      {"a 0 unit inside", std::wstring(L"Software\\Ven\0dor", 16), false},
      {"TAB", L"Software\\Ven\tdor", false},
      {"line feed", L"Software\\Vendor\n", false},
      {"DEL", L"Software\\Ven\x7F", false},
      {"C1 control", L"Software\\Ven\x85", false},
      {"the first letter past the C1 controls", L"Software\\Ven\xA0", true},
      {"a slash is a letter of a name", L"Software/Vendor", true},
  };
  for (const KeyPathRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsWellFormedKeyPath(row.path.data(), row.path.size()), row.well_formed);
  }
  // The count given decides, not a terminator: "Software\" cut to "Software".
  EXPECT_TRUE(IsWellFormedKeyPath(L"Software\\", 8));
}

struct ValueCase {
  const char* name;
  DWORD type;
  const wchar_t* data;  // the first size_bytes bytes of this are stored
  DWORD size_bytes;
  uint64_t capacity;
  uint32_t error;       // expected from ReadStringValue
  const wchar_t* text;  // expected on success
};

// Capacity 4 unless stated: 8 bytes are offered to the registry.
const ValueCase kValueCases[] = {
    {"empty_value", REG_SZ, L"", 0, 4, ERROR_SUCCESS, L""},
    {"single_byte", REG_SZ, L"a", 1, 4, ERROR_SUCCESS, L""},
    {"single_zero_unit", REG_SZ, L"", 2, 4, ERROR_SUCCESS, L""},
    {"with_terminator", REG_SZ, L"ab", 6, 4, ERROR_SUCCESS, L"ab"},
    {"without_terminator", REG_SZ, L"ab", 4, 4, ERROR_SUCCESS, L"ab"},
    {"capacity_minus_one_and_terminator", REG_SZ, L"abc", 8, 4, ERROR_SUCCESS, L"abc"},
    {"capacity_units_without_terminator", REG_SZ, L"abcd", 8, 4, ERROR_MORE_DATA, nullptr},
    {"capacity_units_and_terminator", REG_SZ, L"abcd", 10, 4, ERROR_MORE_DATA, nullptr},
    {"one_byte_over_the_offer", REG_SZ, L"abcde", 9, 4, ERROR_MORE_DATA, nullptr},
    // 2k+1 bytes: the k whole units are kept and the odd byte is overwritten by the terminator.
    {"three_bytes", REG_SZ, L"ab", 3, 4, ERROR_SUCCESS, L"a"},
    {"seven_bytes", REG_SZ, L"abcd", 7, 4, ERROR_SUCCESS, L"abc"},
    {"zero_unit_inside_terminated", REG_SZ, L"a\0b", 8, 4, ERROR_SUCCESS, L"a"},
    {"zero_unit_inside_unterminated", REG_SZ, L"a\0b", 6, 4, ERROR_SUCCESS, L"a"},
    // Only the last stored unit counts: a 0 further in does not save a full buffer.
    {"zero_unit_inside_full_buffer", REG_SZ, L"a\0bc", 8, 4, ERROR_MORE_DATA, nullptr},
    {"expand_sz", REG_EXPAND_SZ, L"ab", 6, 4, ERROR_NOT_SUPPORTED, nullptr},
    {"multi_sz", REG_MULTI_SZ, L"ab\0", 8, 4, ERROR_NOT_SUPPORTED, nullptr},
    {"binary", REG_BINARY, L"ab", 6, 4, ERROR_NOT_SUPPORTED, nullptr},
    {"dword", REG_DWORD, L"ab", 4, 4, ERROR_NOT_SUPPORTED, nullptr},
    {"none_empty", REG_NONE, L"", 0, 4, ERROR_NOT_SUPPORTED, nullptr},
    // The query fails before the type is looked at.
    {"expand_sz_over_the_offer", REG_EXPAND_SZ, L"abcdef", 14, 4, ERROR_MORE_DATA, nullptr},
    {"capacity_2_digit", REG_SZ, L"0", 2, 2, ERROR_SUCCESS, L"0"},
    {"capacity_2_digit_and_terminator", REG_SZ, L"0", 4, 2, ERROR_SUCCESS, L"0"},
    {"capacity_2_two_digits", REG_SZ, L"00", 4, 2, ERROR_MORE_DATA, nullptr},
    {"capacity_260_with_259_units", REG_SZ, nullptr, 520, 260, ERROR_SUCCESS, nullptr},
    {"capacity_260_with_260_units", REG_SZ, nullptr, 520, 260, ERROR_MORE_DATA, nullptr},
    // Not even a terminator fits, so nothing is offered and nothing is written.
    {"capacity_0", REG_SZ, L"", 0, 0, ERROR_MORE_DATA, nullptr},
};

// The units to store. Rows with a null data pointer store size_bytes/2 units of 'x': the
// 259-unit row ends with a terminator, the 260-unit row has none.
std::wstring StoredUnits(const ValueCase& row) {
  if (row.data != nullptr) {
    // Whole units, the one holding an odd last byte included; each literal is long enough.
    return std::wstring(row.data, (row.size_bytes + 1) / 2);
  }
  std::wstring units(row.size_bytes / 2, L'x');
  if (row.error == ERROR_SUCCESS) {
    units.back() = 0;
  }
  return units;
}

std::wstring ExpectedText(const ValueCase& row) {
  if (row.text != nullptr) {
    return row.text;
  }
  return std::wstring(row.size_bytes / 2 - 1, L'x');
}

struct Buffer {
  wchar_t units[kBufferUnits + 260];
  Buffer() {
    for (wchar_t& unit : units) unit = kMarker;
  }
};

// The result as read, and that no unit at or past the capacity was touched.
void ExpectRead(const ValueCase& row, const Buffer& buffer, bool succeeded) {
  EXPECT_EQ(row.error == ERROR_SUCCESS, succeeded);
  for (size_t index = row.capacity; index < kBufferUnits + 260; ++index) {
    ASSERT_EQ(kMarker, buffer.units[index]) << "unit " << index;
  }
  if (succeeded) {
    EXPECT_EQ(ExpectedText(row), std::wstring(buffer.units));
  }
}

class RegistryReadTest : public ProductKeyTest {};

TEST_F(RegistryReadTest, ValueReadingRuleThroughTheProductKey) {
  for (const ValueCase& row : kValueCases) {
    SCOPED_TRACE(row.name);
    const std::wstring stored = StoredUnits(row);
    ASSERT_NO_FATAL_FAILURE(WriteRawValue(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_32KEY,
                                          kValueName, row.type, stored.data(), row.size_bytes));
    RegistryKey key;
    ASSERT_EQ(0u, OpenProductKey(HKEY_CURRENT_USER, kProductKey, KEY_QUERY_VALUE, key));
    Buffer buffer;
    const uint32_t error = ReadStringValue(key, kValueName, buffer.units, row.capacity);
    CloseKey(key);
    EXPECT_EQ(row.error, error);
    ExpectRead(row, buffer, error == ERROR_SUCCESS);
  }
}

TEST_F(RegistryReadTest, ValueReadingRuleThroughTheOneShotReader) {
  for (const ValueCase& row : kValueCases) {
    SCOPED_TRACE(row.name);
    const std::wstring stored = StoredUnits(row);
    ASSERT_NO_FATAL_FAILURE(WriteRawValue(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY,
                                          kValueName, row.type, stored.data(), row.size_bytes));
    Buffer buffer;
    const bool succeeded =
        ReadRegistryString(HKEY_CURRENT_USER, kProductKey, kValueName, buffer.units, row.capacity);
    ExpectRead(row, buffer, succeeded);
  }
}

TEST_F(RegistryReadTest, MissingValue) {
  ASSERT_EQ(ERROR_SUCCESS, CreateEmptyKey(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_32KEY));
  RegistryKey key;
  ASSERT_EQ(0u, OpenProductKey(HKEY_CURRENT_USER, kProductKey, KEY_QUERY_VALUE, key));
  Buffer buffer;
  EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND),
            ReadStringValue(key, kValueName, buffer.units, 4));
  CloseKey(key);
  EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kProductKey, kValueName, buffer.units, 4));
}

TEST_F(RegistryReadTest, MissingKey) {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    RegistryKey key;
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND),
              OpenProductKey(root, kProductKey, KEY_QUERY_VALUE, key));
    EXPECT_FALSE(key.IsOpen());
    Buffer buffer;
    EXPECT_FALSE(ReadRegistryString(root, kProductKey, kValueName, buffer.units, 4));
  }
}

TEST_F(RegistryReadTest, EmptyHolderReadsNothing) {
  RegistryKey key;
  Buffer buffer;
  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_HANDLE),
            ReadStringValue(key, kValueName, buffer.units, 4));
}

// Which view each reader sees: the product key is always opened in the 32-bit view, the one-shot
// reader uses the process's default view, which for this 64-bit process is the 64-bit view.
struct ViewCase {
  const char* name;
  HKEY root;
  REGSAM written_view;
  bool product_key_sees_it;
};

// HKEY_CURRENT_USER\Software is one key shared by both views, on Windows and on Wine alike
// (testing/platform.h, kRegistryViews), so a value written through either view is the same value
// there. The difference between the views shows under HKEY_LOCAL_MACHINE, where the 32-bit view
// is redirected to Wow6432Node; writing there needs elevation on Windows.
const ViewCase kViewCases[] = {
    {"machine_32_bit_view", HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, true},
    {"machine_64_bit_view", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, false},
    {"user_32_bit_view", HKEY_CURRENT_USER, KEY_WOW64_32KEY, true},
    {"user_64_bit_view_shared", HKEY_CURRENT_USER, KEY_WOW64_64KEY, true},
};

TEST_F(RegistryReadTest, ProductKeyIsOpenedInThe32BitView) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  for (const ViewCase& row : kViewCases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(DeleteProductKeys());
    ASSERT_NO_FATAL_FAILURE(
        WriteRawValue(row.root, kProductKey, row.written_view, kValueName, REG_SZ, L"seen", 10));
    RegistryKey key;
    const uint32_t open_error = OpenProductKey(row.root, kProductKey, KEY_QUERY_VALUE, key);
    if (!row.product_key_sees_it) {
      EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND), open_error);
      EXPECT_FALSE(key.IsOpen());
      continue;
    }
    ASSERT_EQ(0u, open_error);
    Buffer buffer;
    EXPECT_EQ(0u, ReadStringValue(key, kValueName, buffer.units, 8));
    EXPECT_EQ(std::wstring(L"seen"), buffer.units);
    CloseKey(key);
  }
}

TEST_F(RegistryReadTest, MachineProductKeyPrefersThe32BitViewWhenBothExist) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  ASSERT_NO_FATAL_FAILURE(WriteRawValue(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_32KEY,
                                        kValueName, REG_SZ, L"32", 6));
  ASSERT_NO_FATAL_FAILURE(WriteRawValue(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_64KEY,
                                        kValueName, REG_SZ, L"64", 6));
  RegistryKey key;
  ASSERT_EQ(0u, OpenProductKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_QUERY_VALUE, key));
  Buffer buffer;
  EXPECT_EQ(0u, ReadStringValue(key, kValueName, buffer.units, 4));
  EXPECT_EQ(std::wstring(L"32"), buffer.units);
  CloseKey(key);
}

// Whether kValueName exists under root\key_name in the given view.
LSTATUS QueryValueInView(HKEY root, const wchar_t* key_name, REGSAM view) {
  HKEY key = nullptr;
  const LSTATUS open_status = RegOpenKeyExW(root, key_name, 0, KEY_QUERY_VALUE | view, &key);
  if (open_status != ERROR_SUCCESS) {
    return open_status;
  }
  const LSTATUS status = RegQueryValueExW(key, kValueName, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return status;
}

// Whatever access is asked for, the 32-bit view is used: a value set through the holder lands
// in Wow6432Node and not in the 64-bit key.
TEST_F(RegistryReadTest, ProductKeyViewDoesNotDependOnTheAccess) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  ASSERT_EQ(ERROR_SUCCESS, CreateEmptyKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_32KEY));
  ASSERT_EQ(ERROR_SUCCESS, CreateEmptyKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_64KEY));
  RegistryKey key;
  ASSERT_EQ(0u, OpenProductKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_SET_VALUE, key));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Handle(), kValueName, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(L"set"), 8));
  CloseKey(key);
  EXPECT_EQ(ERROR_SUCCESS, QueryValueInView(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_32KEY));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            QueryValueInView(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_64KEY));
}

// The one-shot reader gives no view flag: under HKEY_LOCAL_MACHINE this 64-bit process sees the
// 64-bit key only. Uses a key of this test's own, as the reader takes any key name.
TEST_F(RegistryReadTest, OneShotReaderUsesTheDefaultView) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  const struct {
    const char* name;
    REGSAM written_view;
    bool seen;
  } kRows[] = {
      {"64_bit_view", KEY_WOW64_64KEY, true},
      {"32_bit_view", KEY_WOW64_32KEY, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    DeleteKeyFromBothViews(HKEY_LOCAL_MACHINE, kOwnKey);
    ASSERT_NO_FATAL_FAILURE(
        WriteRawValue(HKEY_LOCAL_MACHINE, kOwnKey, row.written_view, kValueName, REG_SZ, L"0", 4));
    Buffer buffer;
    EXPECT_EQ(row.seen,
              ReadRegistryString(HKEY_LOCAL_MACHINE, kOwnKey, kValueName, buffer.units, 2));
    DeleteKeyFromBothViews(HKEY_LOCAL_MACHINE, kOwnKey);
  }
}

// A handle value that no longer names an open key. Checked only after every holder involved has
// been closed, so that a handle value reused by a later open cannot pass for a leaked one.
bool IsClosedKeyHandle(HKEY handle) {
  DWORD value_count = 0;
  return RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          &value_count, nullptr, nullptr, nullptr, nullptr) == ERROR_INVALID_HANDLE;
}

TEST_F(RegistryReadTest, OpenProductKeyClosesTheKeyItHeld) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  ASSERT_NO_FATAL_FAILURE(WriteRawValue(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_32KEY,
                                        kValueName, REG_SZ, L"machine", 16));
  ASSERT_NO_FATAL_FAILURE(WriteRawValue(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_32KEY, kValueName,
                                        REG_SZ, L"user", 10));
  RegistryKey key;
  ASSERT_EQ(0u, OpenProductKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_QUERY_VALUE, key));
  const HKEY machine_handle = key.Handle();
  ASSERT_EQ(0u, OpenProductKey(HKEY_CURRENT_USER, kProductKey, KEY_QUERY_VALUE, key));
  Buffer buffer;
  EXPECT_EQ(0u, ReadStringValue(key, kValueName, buffer.units, 8));
  EXPECT_EQ(std::wstring(L"user"), buffer.units);
  CloseKey(key);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_TRUE(IsClosedKeyHandle(machine_handle));
}

TEST_F(RegistryReadTest, FailedOpenLeavesTheHolderEmpty) {
  ASSERT_EQ(ERROR_SUCCESS, CreateEmptyKey(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_32KEY));
  RegistryKey key;
  ASSERT_EQ(0u, OpenProductKey(HKEY_CURRENT_USER, kProductKey, KEY_QUERY_VALUE, key));
  const HKEY user_handle = key.Handle();
  EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND),
            OpenProductKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_QUERY_VALUE, key));
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(nullptr, key.Handle());
  EXPECT_TRUE(IsClosedKeyHandle(user_handle));
}

TEST_F(RegistryReadTest, ReadStringValueKeepsTheKeyOpen) {
  ASSERT_NO_FATAL_FAILURE(
      WriteRawValue(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_32KEY, kValueName, REG_SZ, L"ab", 6));
  ASSERT_NO_FATAL_FAILURE(
      WriteRawValue(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_32KEY, L"Other", REG_SZ, L"cd", 6));
  RegistryKey key;
  ASSERT_EQ(0u, OpenProductKey(HKEY_CURRENT_USER, kProductKey, KEY_QUERY_VALUE, key));
  const HKEY handle = key.Handle();
  Buffer first;
  EXPECT_EQ(0u, ReadStringValue(key, kValueName, first.units, 4));
  Buffer second;
  EXPECT_EQ(0u, ReadStringValue(key, L"Other", second.units, 4));
  EXPECT_EQ(std::wstring(L"ab"), first.units);
  EXPECT_EQ(std::wstring(L"cd"), second.units);
  EXPECT_EQ(handle, key.Handle());
  CloseKey(key);
  EXPECT_TRUE(IsClosedKeyHandle(handle));
}

TEST_F(RegistryReadTest, CloseKeyIsSafeOnAnEmptyHolderAndTwice) {
  RegistryKey key;
  CloseKey(key);
  EXPECT_FALSE(key.IsOpen());
  ASSERT_EQ(ERROR_SUCCESS, CreateEmptyKey(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_32KEY));
  ASSERT_EQ(0u, OpenProductKey(HKEY_CURRENT_USER, kProductKey, KEY_QUERY_VALUE, key));
  CloseKey(key);
  CloseKey(key);
  EXPECT_FALSE(key.IsOpen());
}

}  // namespace
