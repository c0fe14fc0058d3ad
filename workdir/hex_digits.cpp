// Bytes as upper-case hexadecimal text.
#include "workdir/hex_digits.h"

bool ToHexDigits(const uint8_t* bytes, size_t count, wchar_t* out, size_t capacity) {
  // capacity > 2 * count, written so that no product can overflow.
  if (capacity == 0 || count > (capacity - 1) / 2) return false;
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  out[2 * count] = 0;
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return true;
}
