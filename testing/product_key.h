// Test support for the fixed product key "Software\Larkspur", a vendor's own product key, and
// keys of a test's own:
// written and deleted by the tests themselves, in the 32-bit view the bootstrapper reads or in
// the 64-bit view on purpose. Every test program that touches the product key is registered
// with bootstrap_add_test(... PRODUCT_KEY), so that no two of them run at the same time.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

// Spelled out here rather than taken from the code under test.
inline constexpr wchar_t kProductKey[] = L"Software\\Larkspur";
// A vendor's own key for the previous version's setup, as an image may name it, below a
// vendor folder of the tests' own; the space and the letter beyond ASCII go through as they are.
inline constexpr wchar_t kVendorKeyFolder[] = L"Software\\Sorrel Test Vendor";
inline constexpr wchar_t kVendorProductKey[] = L"Software\\Sorrel Test Vendor\\Gr\u00FCn Product";

// Deletes the product key and the vendor folder with everything under them from both hives and
// both views. True when none of them is left.
bool DeleteProductKeys();

// Sets "UninstallString" (or another value) under the product key (or key_name) of root in the
// given view (KEY_WOW64_32KEY or KEY_WOW64_64KEY), creating the key; string data is stored with
// its terminator, as installers usually write it. Returns the Windows error code.
LSTATUS SetProductValue(HKEY root, REGSAM view, const std::wstring& data, DWORD type = REG_SZ,
                        const wchar_t* value_name = L"UninstallString",
                        const wchar_t* key_name = kProductKey);

// Creates root\key_name in the view without any value. Returns the Windows error code.
LSTATUS CreateEmptyKey(HKEY root, const wchar_t* key_name, REGSAM view);

// Creates root\key_name in the given view and stores exactly size_bytes bytes, checked by
// reading the stored size back (a fatal failure otherwise).
void WriteRawValue(HKEY root, const wchar_t* key_name, REGSAM view, const wchar_t* value_name,
                   DWORD type, const void* bytes, DWORD size_bytes);

// Removes root\key_name (which has no subkeys) from both views; a missing key is fine.
void DeleteKeyFromBothViews(HKEY root, const wchar_t* key_name);

// A test that starts and ends without the product key anywhere.
class ProductKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(DeleteProductKeys()); }
  void TearDown() override { EXPECT_TRUE(DeleteProductKeys()); }
};
