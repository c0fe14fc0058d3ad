// Bounded UTF-16 operations: length, copy, append, ASCII-folded searches, byte fill.
#include "text/bounded_string.h"

namespace {

// Folds only A to Z; every other unit, letters outside ASCII included, stays as it is.
wchar_t FoldAscii(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') ? static_cast<wchar_t>(unit | 0x0020) : unit;
}

bool UnitsMatch(wchar_t left, wchar_t right) { return FoldAscii(left) == FoldAscii(right); }

}  // namespace

size_t BoundedLength(const wchar_t* text, uint64_t capacity) {
  if (text == nullptr || capacity < 2) return 0;
  for (uint64_t index = 0; index + 1 < capacity; ++index) {
    if (text[index] == 0) return static_cast<size_t>(index);
  }
  return static_cast<size_t>(capacity - 1);
}

bool BoundedCopy(wchar_t* destination, uint64_t capacity, const wchar_t* source) {
  if (destination == nullptr || capacity == 0) return false;
  for (uint64_t index = 0; index < capacity; ++index) {
    // Read before write: a source one unit to the right of the destination copies correctly.
    const wchar_t unit = source[index];
    destination[index] = unit;
    if (unit == 0) return true;
  }
  destination[0] = 0;
  return false;
}

bool BoundedAppend(wchar_t* destination, uint64_t capacity, const wchar_t* source) {
  const size_t length = BoundedLength(destination, capacity);
  if (destination == nullptr || capacity - length == 0) return false;
  if (BoundedCopy(destination + length, capacity - length, source)) return true;
  destination[length] = 0;
  return false;
}

bool HasPrefixIgnoringCase(const wchar_t* text, const wchar_t* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  for (size_t index = 0; prefix[index] != 0; ++index) {
    if (!UnitsMatch(text[index], prefix[index])) return false;
  }
  return true;
}

const wchar_t* FindIgnoringCase(const wchar_t* text, const wchar_t* needle) {
  if (needle == nullptr || needle[0] == 0) return text;
  for (size_t start = 0; text[start] != 0; ++start) {
    for (size_t offset = 0;; ++offset) {
      if (needle[offset] == 0) return text + start;
      if (!UnitsMatch(text[start + offset], needle[offset])) break;
      if (text[start + offset + 1] == 0) {
        if (needle[offset + 1] == 0) return text + start;
        break;
      }
    }
  }
  return nullptr;
}

const wchar_t* FindAfterLastSeparator(const wchar_t* path, uint64_t length) {
  for (uint64_t index = length; index > 0; --index) {
    if (path[index - 1] == L'\\') return path + index;
  }
  return path;
}

wchar_t* FindAfterLastSeparator(wchar_t* path, uint64_t length) {
  return const_cast<wchar_t*>(FindAfterLastSeparator(static_cast<const wchar_t*>(path), length));
}

// The loop must stay a loop: the image has no C runtime, and memset itself is built on this.
__attribute__((no_builtin("memset"))) void* FillBytes(void* destination, int32_t value,
                                                      uint64_t count) {
  volatile unsigned char* bytes = static_cast<unsigned char*>(destination);
  const unsigned char fill = static_cast<unsigned char>(value & 0xFF);
  for (uint64_t index = 0; index < count; ++index) bytes[index] = fill;
  return destination;
}
