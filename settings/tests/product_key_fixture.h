// Test fixture for the fixed product key "Software\Larkspur": removes it from both registry
// views of both roots before and after each test, and writes raw values into it.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <vector>

// Spelled out here rather than taken from the code under test.
inline constexpr wchar_t kLarkspurKey[] = L"Software\\Larkspur";

// Creates root\key_name in the given view (KEY_WOW64_32KEY or KEY_WOW64_64KEY) and stores
// exactly size_bytes bytes, checked by reading the stored size back.
inline void WriteRawValue(HKEY root, const wchar_t* key_name, REGSAM view,
                          const wchar_t* value_name, DWORD type, const void* bytes,
                          DWORD size_bytes) {
  // RegSetValueExW appends a terminator to string data whose last unit is not 0 when a 0 unit
  // follows the data in memory; non-zero bytes behind the data keep the stored bytes exact.
  std::vector<BYTE> data(size_bytes + 2, 0x5A);
  if (size_bytes != 0) {
    memcpy(data.data(), bytes, size_bytes);
  }
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(root, key_name, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE | view,
                            nullptr, &key, nullptr));
  const LSTATUS status = RegSetValueExW(key, value_name, 0, type, data.data(), size_bytes);
  DWORD stored_bytes = 0;
  const LSTATUS query_status =
      RegQueryValueExW(key, value_name, nullptr, nullptr, nullptr, &stored_bytes);
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, status);
  ASSERT_EQ(ERROR_SUCCESS, query_status);
  ASSERT_EQ(size_bytes, stored_bytes);
}

// Creates root\key_name in the given view without any value.
inline void CreateEmptyKey(HKEY root, const wchar_t* key_name, REGSAM view) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, key_name, 0, nullptr, 0, KEY_SET_VALUE | view,
                                           nullptr, &key, nullptr));
  RegCloseKey(key);
}

// Removes root\key_name (which has no subkeys) from both views; a missing key is fine.
inline void DeleteKeyFromBothViews(HKEY root, const wchar_t* key_name) {
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    const LSTATUS status = RegDeleteKeyExW(root, key_name, view, 0);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
  }
}

class ProductKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveProductKeys(); }
  void TearDown() override { RemoveProductKeys(); }

  static void RemoveProductKeys() {
    DeleteKeyFromBothViews(HKEY_CURRENT_USER, kLarkspurKey);
    DeleteKeyFromBothViews(HKEY_LOCAL_MACHINE, kLarkspurKey);
  }
};
