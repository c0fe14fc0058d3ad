// Whole-file reads and writes and UTF-8 conversions for the suite runner.
#include "testing/suite_runner/text_files.h"

#include <windows.h>

namespace suite {

// Moves whole files between disk and memory and converts text between UTF-8 and UTF-16. Reads
// return nothing on failure, so an empty file stays distinct from an unreadable one. The
// conversions call the system twice, first for the length and then for the text.
std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char piece[65536];
  DWORD read = 0;
  bool ok = true;
  // A successful read of zero bytes marks the end of the file; a failed one leaves ok false, and
  // the pieces gathered so far are dropped.
  while ((ok = ReadFile(file, piece, sizeof(piece), &read, nullptr)) && read > 0) {
    bytes.append(piece, read);
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // The count check also catches a size that the cast to DWORD cuts short.
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  // CloseHandle stands first so that the file is closed even when the write failed.
  return CloseHandle(file) && ok;
}

std::wstring Widen(const std::string& text) {
  // The system call rejects a length of 0, so empty text returns early.
  if (text.empty()) return std::wstring();
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The explicit length keeps a terminator out of the count: the single unit U+00E9 gives 2 bytes.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), bytes,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace suite
