// String values read from the registry by one rule, through an owned key or in one shot.
#include "settings/registry.h"

namespace {

// The registry is offered 2 units' worth of bytes per unit of capacity and never more, so a
// BoundedString keeps its guard unit; the count is held in 32 bits, so a huge capacity is
// offered the largest even count that fits.
DWORD OfferedBytes(uint64_t capacity) {
  constexpr uint64_t kLargestUnits = 0x7FFFFFFF;
  const uint64_t units = capacity < kLargestUnits ? capacity : kLargestUnits;
  return static_cast<DWORD>(units * 2);
}

// Turns the stored_bytes that RegQueryValueExW put into the buffer into a terminated string.
uint32_t TerminateStoredText(wchar_t* buffer, uint64_t capacity, DWORD stored_bytes) {
  if (stored_bytes < 2) {
    buffer[0] = 0;
    return ERROR_SUCCESS;
  }
  const uint64_t whole_units = stored_bytes / 2;
  if (buffer[whole_units - 1] == 0) {
    return ERROR_SUCCESS;
  }
  if (whole_units >= capacity) {
    return ERROR_MORE_DATA;
  }
  // Also covers a trailing odd byte, which belongs to no whole unit.
  buffer[whole_units] = 0;
  return ERROR_SUCCESS;
}

// The value reading rule of both readers: a REG_SZ value as a terminated string that fits in
// capacity units, or the reason it was refused.
uint32_t ReadStringFromKey(HKEY key, const wchar_t* value_name, wchar_t* buffer,
                           uint64_t capacity) {
  if (capacity == 0) {
    // Not even a terminator fits.
    return ERROR_MORE_DATA;
  }
  DWORD type = 0;
  DWORD size_bytes = OfferedBytes(capacity);
  // On success size_bytes is the number of bytes stored: possibly odd, possibly without a
  // terminator. The call may put a 0 unit behind the data where the offer leaves room (Wine
  // does), but not counted in size_bytes and never for data that fills the offer, so the
  // terminator is decided from size_bytes alone.
  const LSTATUS status = RegQueryValueExW(key, value_name, nullptr, &type,
                                          reinterpret_cast<BYTE*>(buffer), &size_bytes);
  if (status != ERROR_SUCCESS) {
    return static_cast<uint32_t>(status);
  }
  if (type != REG_SZ) {
    return ERROR_NOT_SUPPORTED;
  }
  return TerminateStoredText(buffer, capacity, size_bytes);
}

}  // namespace

uint32_t RegistryKey::Open(HKEY root, const wchar_t* key_name, REGSAM access) {
  Close();
  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKeyExW(root, key_name, 0, access, &opened);
  // The call's output is not promised on failure; the holder stays empty.
  if (status == ERROR_SUCCESS) key_.Reset(opened);
  return static_cast<uint32_t>(status);
}

void RegistryKey::Close() {
  key_.Reset();  // Nothing to do about a failed close; the handle is given up either way.
}

bool IsWellFormedKeyPath(const wchar_t* path, size_t units) {
  size_t name_units = 0;
  for (size_t index = 0; index < units; ++index) {
    const wchar_t unit = path[index];
    if (unit == L'\\') {
      if (name_units == 0) return false;  // a leading or a doubled backslash
      name_units = 0;
      continue;
    }
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return false;
    ++name_units;
    if (name_units > kLongestKeyNameUnits) return false;
  }
  return name_units != 0;  // nothing at all, or a trailing backslash
}

uint32_t OpenProductKey(HKEY root, const wchar_t* product_key, REGSAM access, RegistryKey& key) {
  return key.Open(root, product_key, access | KEY_WOW64_32KEY);
}

uint32_t ReadStringValue(const RegistryKey& key, const wchar_t* value_name, wchar_t* buffer,
                         uint64_t capacity) {
  return ReadStringFromKey(key.Handle(), value_name, buffer, capacity);
}

void CloseKey(RegistryKey& key) { key.Close(); }

bool ReadRegistryString(HKEY root, const wchar_t* key_name, const wchar_t* value_name,
                        wchar_t* buffer, uint64_t capacity) {
  RegistryKey key;
  if (key.Open(root, key_name, KEY_QUERY_VALUE) != ERROR_SUCCESS) {
    return false;
  }
  const uint32_t error = ReadStringFromKey(key.Handle(), value_name, buffer, capacity);
  CloseKey(key);
  return error == ERROR_SUCCESS;
}
