// Owner: the single owner of one handle, key or block, closed by the rule its traits name.
#pragma once

#include <windows.h>

// Traits name the owned value's type, its one empty value and how it is closed:
//   struct Traits {
//     using Value = ...;
//     static Value Empty();
//     static void Close(Value value);  // never called with Empty()
//   };
// The owner is neither copyable nor movable: it lives in the function or record that holds what
// it owns. Closing never changes the thread's last error, so an error read after a failed call
// stays readable after the owner has let go.
template <typename Traits>
class Owner {
 public:
  using Value = typename Traits::Value;

  Owner() = default;
  explicit Owner(Value value) : value_(value) {}
  ~Owner() { Reset(); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  Value Get() const { return value_; }
  explicit operator bool() const { return value_ != Traits::Empty(); }

  // Closes what is held, if anything, and holds value instead; safe to repeat.
  void Reset(Value value = Traits::Empty()) {
    const Value held = value_;
    value_ = value;
    if (held == Traits::Empty()) return;
    const DWORD error = GetLastError();
    Traits::Close(held);
    SetLastError(error);
  }

  // Gives what is held to the caller without closing it; the owner is empty afterwards.
  [[nodiscard]] Value Release() {
    const Value held = value_;
    value_ = Traits::Empty();
    return held;
  }

 private:
  Value value_ = Traits::Empty();
};

// A kernel object handle for which null means none: processes, threads, tokens.
struct ObjectHandleTraits {
  using Value = HANDLE;
  static Value Empty() { return nullptr; }
  static void Close(Value handle) { CloseHandle(handle); }
};
using ObjectHandle = Owner<ObjectHandleTraits>;

// A handle from CreateFileW, which fails with INVALID_HANDLE_VALUE: that value alone means none.
struct FileHandleTraits {
  using Value = HANDLE;
  static Value Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Value handle) { CloseHandle(handle); }
};
using FileHandle = Owner<FileHandleTraits>;
