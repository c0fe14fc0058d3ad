// Test support for the fixed product key "Software\Larkspur" and a vendor's own.
#include "testing/product_key.h"

#include <string.h>

#include <vector>

namespace {

bool DeleteKeyTree(HKEY root, const wchar_t* key_name, REGSAM view) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, key_name, 0, KEY_ALL_ACCESS | view, &key);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) return false;
  status = RegDeleteTreeW(key, nullptr);  // the values and subkeys; the key itself stays
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  status = RegDeleteKeyExW(root, key_name, view, 0);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace

bool DeleteProductKeys() {
  bool all_gone = true;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      for (const wchar_t* key_name : {kProductKey, kVendorKeyFolder}) {
        all_gone = DeleteKeyTree(root, key_name, view) && all_gone;
      }
    }
  }
  return all_gone;
}

LSTATUS CreateEmptyKey(HKEY root, const wchar_t* key_name, REGSAM view) {
  HKEY key = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(root, key_name, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

LSTATUS SetProductValue(HKEY root, REGSAM view, const std::wstring& data, DWORD type,
                        const wchar_t* value_name, const wchar_t* key_name) {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(root, key_name, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, value_name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

void WriteRawValue(HKEY root, const wchar_t* key_name, REGSAM view, const wchar_t* value_name,
                   DWORD type, const void* bytes, DWORD size_bytes) {
  // RegSetValueExW appends a terminator to string data whose last unit is not 0 when a 0 unit
  // follows the data in memory; non-zero bytes behind the data keep the stored bytes exact.
  std::vector<BYTE> data(size_bytes + 2, 0x5A);
  if (size_bytes != 0) memcpy(data.data(), bytes, size_bytes);
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(root, key_name, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE | view,
                            nullptr, &key, nullptr));
  const LSTATUS status = RegSetValueExW(key, value_name, 0, type, data.data(), size_bytes);
  DWORD stored_bytes = 0;
  const LSTATUS query_status =
      RegQueryValueExW(key, value_name, nullptr, nullptr, nullptr, &stored_bytes);
  RegCloseKey(key);
  // Checked only after the key is closed, because a failed ASSERT returns at once and would leak
  // the handle.
  ASSERT_EQ(ERROR_SUCCESS, status);
  ASSERT_EQ(ERROR_SUCCESS, query_status);
  ASSERT_EQ(size_bytes, stored_bytes);
}

void DeleteKeyFromBothViews(HKEY root, const wchar_t* key_name) {
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    const LSTATUS status = RegDeleteKeyExW(root, key_name, view, 0);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
  }
}
