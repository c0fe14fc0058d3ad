// ToHexDigits: bytes as upper-case hexadecimal text.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Writes the two digits of each byte, high four bits first, from "0123456789ABCDEF", then a
// terminator at out[2 * count]; true when capacity is greater than 2 * count. Otherwise writes
// nothing and returns false.
[[nodiscard]] bool ToHexDigits(const uint8_t* bytes, size_t count, wchar_t* out, size_t capacity);
