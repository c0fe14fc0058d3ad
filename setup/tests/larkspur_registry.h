// Test helpers for the product key "Software\Larkspur": written and deleted by the tests
// themselves, in the 32-bit view the bootstrapper reads (or in the 64-bit view on purpose).
#pragma once

#include <windows.h>

#include <string>

namespace setup_test {

// Deletes "Software\Larkspur" with everything under it from both hives and both views.
// True when none of the four is left.
bool DeleteProductKeys();

// Sets "UninstallString" (or another value) under the product key of root in the given view
// (KEY_WOW64_32KEY or KEY_WOW64_64KEY), creating the key. Returns the Windows error code.
LSTATUS SetProductValue(HKEY root, REGSAM view, const std::wstring& data, DWORD type = REG_SZ,
                        const wchar_t* value_name = L"UninstallString");

// Creates the product key of root in the view without any value. Returns the Windows error code.
LSTATUS CreateProductKey(HKEY root, REGSAM view);

}  // namespace setup_test
