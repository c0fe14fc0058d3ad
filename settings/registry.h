// RegistryKey and the reads of string values from the registry.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "base/owner.h"

// The product's key, under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE: the one that holds the
// cleanup value, and where the previous version's setup is registered unless the image names
// a key of its own for that.
inline constexpr wchar_t kProductKeyName[] = L"Software\\Larkspur";

// The registry's limit on the name of one key, a component of a key path.
inline constexpr size_t kLongestKeyNameUnits = 255;

// True when the units of path (a terminator after them is not looked at) form a key path below
// a root: one or more key names joined by single backslashes, each of 1 to kLongestKeyNameUnits
// units, and no control character (U+0000 to U+001F, U+007F to U+009F) anywhere.
[[nodiscard]] bool IsWellFormedKeyPath(const wchar_t* path, size_t units);

// A registry key from RegOpenKeyExW; a null HKEY means none.
struct RegistryKeyTraits {
  using Value = HKEY;
  static Value Empty() { return nullptr; }
  static void Close(Value key) { RegCloseKey(key); }
};

// Owning holder of at most one open registry key. Empty means a null HKEY; there is no other
// empty value. Neither copyable nor movable: it lives in the function that opens it.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY Handle() const { return key_.Get(); }
  bool IsOpen() const { return static_cast<bool>(key_); }

 private:
  friend uint32_t OpenProductKey(HKEY root, const wchar_t* product_key, REGSAM access,
                                 RegistryKey& key);
  friend void CloseKey(RegistryKey& key);
  friend bool ReadRegistryString(HKEY root, const wchar_t* key_name, const wchar_t* value_name,
                                 wchar_t* buffer, uint64_t capacity);

  // Closes what is held, then opens key_name under root; empty again when the open fails.
  uint32_t Open(HKEY root, const wchar_t* key_name, REGSAM access);
  // Safe on an empty holder and safe to repeat.
  void Close();

  // Its owner closes it with CloseKey on every way out; the member's own destructor only catches
  // a way that forgot.
  Owner<RegistryKeyTraits> key_;
};

// Opens the product key (kProductKeyName, or the key an image names for the previous version's
// setup) under root in the 32-bit registry view, whatever the root and the access asked for,
// after closing whatever the holder held. Returns RegOpenKeyExW's error code: 0 with the holder
// open; on any other code the holder is empty.
[[nodiscard]] uint32_t OpenProductKey(HKEY root, const wchar_t* product_key, REGSAM access,
                                      RegistryKey& key);

// Reads a REG_SZ value from the open key as a terminated string of at most capacity-1 units.
// Returns 0, RegQueryValueExW's own error, ERROR_NOT_SUPPORTED for another type, or
// ERROR_MORE_DATA for a value without terminator that fills the buffer. The key stays open.
// After a failure the buffer's contents are undefined.
[[nodiscard]] uint32_t ReadStringValue(const RegistryKey& key, const wchar_t* value_name,
                                       wchar_t* buffer, uint64_t capacity);

// Closes the held key, if any; the holder is empty afterwards.
void CloseKey(RegistryKey& key);

// Opens key_name under root in the default view for querying, reads value_name by the same rule
// as ReadStringValue and closes the key again. True when a terminated string was read.
[[nodiscard]] bool ReadRegistryString(HKEY root, const wchar_t* key_name, const wchar_t* value_name,
                                      wchar_t* buffer, uint64_t capacity);
