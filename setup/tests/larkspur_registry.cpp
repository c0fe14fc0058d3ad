// Test helpers for the product key "Software\Larkspur".
#include "setup/tests/larkspur_registry.h"

namespace setup_test {

namespace {

// Creates, fills and deletes one fixed key under a chosen root and registry view, opening and
// closing its own handle in each call so that none stays open between calls. Deletion empties the
// key before removing it and treats a key that is already absent as success, so it can be
// repeated.
constexpr wchar_t kProductKey[] = L"Software\\Larkspur";

bool DeleteProductKey(HKEY root, REGSAM view) {
  HKEY key = nullptr;
  // The view has to be given here and again to RegDeleteKeyExW, or the two calls could reach
  // different keys.
  LSTATUS status = RegOpenKeyExW(root, kProductKey, 0, KEY_ALL_ACCESS | view, &key);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) return false;
  // Must come first, as RegDeleteKeyExW refuses a key that still has subkeys.
  status = RegDeleteTreeW(key, nullptr);  // the values and subkeys; the key itself stays
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  status = RegDeleteKeyExW(root, kProductKey, view, 0);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace

bool DeleteProductKeys() {
  bool all_gone = true;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      // The call stands left of && so that one failure does not skip the deletions still to come.
      all_gone = DeleteProductKey(root, view) && all_gone;
    }
  }
  return all_gone;
}

LSTATUS CreateProductKey(HKEY root, REGSAM view) {
  HKEY key = nullptr;
  // Opens the key if it exists already, leaving its values as they are.
  const LSTATUS status = RegCreateKeyExW(root, kProductKey, 0, nullptr, 0, KEY_SET_VALUE | view,
                                         nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

LSTATUS SetProductValue(HKEY root, REGSAM view, const std::wstring& data, DWORD type,
                        const wchar_t* value_name) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root, kProductKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                   &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // Stored with its terminator, as installers usually write it.
  status = RegSetValueExW(key, value_name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

}  // namespace setup_test
