// BoundedString<N> and the bounded UTF-16 operations every subsystem uses.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Number of units before the terminator, at most capacity-1; 0 for a null text or a
// capacity below 2. Unit capacity-1 is never read.
size_t BoundedLength(const wchar_t* text, uint64_t capacity);

// Copies source with its terminator; true when it fits. On false the destination reads empty.
// Runs forward unit by unit, so copying a buffer's text from its second unit onto its first works.
[[nodiscard]] bool BoundedCopy(wchar_t* destination, uint64_t capacity, const wchar_t* source);

// Appends source behind the destination's text; true when it fits. On false the destination
// reads exactly as before.
[[nodiscard]] bool BoundedAppend(wchar_t* destination, uint64_t capacity, const wchar_t* source);

// True when text begins with prefix; only the ASCII letters A to Z are folded.
bool HasPrefixIgnoringCase(const wchar_t* text, const wchar_t* prefix);

// Leftmost occurrence of needle in text, ASCII case ignored; text itself for a null or empty
// needle; null when not found.
const wchar_t* FindIgnoringCase(const wchar_t* text, const wchar_t* needle);

// The position just behind the last backslash among the first length units, or path itself.
const wchar_t* FindAfterLastSeparator(const wchar_t* path, uint64_t length);
wchar_t* FindAfterLastSeparator(wchar_t* path, uint64_t length);

// Writes the low 8 bits of value into count bytes; returns destination.
void* FillBytes(void* destination, int32_t value, uint64_t count);

// The capacity of a path buffer, BoundedString<kPathCapacity>, terminator included: at most 259
// units of text, and what a system call that fills such a buffer is told it may write.
inline constexpr size_t kPathCapacity = 260;

// N+1 UTF-16 units held by value; unit N is a guard that nothing writes, so it stays 0.
// Construction writes only unit 0 and unit N.
template <size_t N>
class BoundedString {
 public:
  static constexpr size_t kCapacity = N;

  BoundedString() {
    units_[0] = 0;
    units_[N] = 0;
  }
  BoundedString(const BoundedString&) = delete;
  BoundedString& operator=(const BoundedString&) = delete;

  wchar_t* Data() { return units_; }
  const wchar_t* Data() const { return units_; }
  wchar_t& operator[](size_t index) { return units_[index]; }
  const wchar_t& operator[](size_t index) const { return units_[index]; }

  size_t Length() const { return BoundedLength(units_, N); }
  bool IsEmpty() const { return units_[0] == 0; }
  void Clear() { units_[0] = 0; }
  [[nodiscard]] bool Copy(const wchar_t* source) { return BoundedCopy(units_, N, source); }
  [[nodiscard]] bool Append(const wchar_t* source) { return BoundedAppend(units_, N, source); }

 private:
  wchar_t units_[N + 1];
};
