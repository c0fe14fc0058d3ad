// Helpers shared by the child programs that stand in for setup and for the previous version's
// setup: environment switches, the command-line record, chosen exit codes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>

#include "testing/files.h"

namespace fixture {

// Exit codes a fixture uses when it cannot do what it was asked; each is far from the codes
// tests choose and from the bootstrapper's own (101 to 124).
constexpr uint32_t kRecordFailed = 0x7E57F001;
constexpr uint32_t kBadSwitches = 0x7E57F002;
constexpr uint32_t kPatchUnreadable = 0x7E57F003;
constexpr uint32_t kPatchMalformed = 0x7E57F004;
constexpr uint32_t kNewSetupUnwritable = 0x7E57F005;
constexpr uint32_t kBadNumber = 0x7E57F006;
// The recording child holds a handle that its parent let it inherit (FIXTURE_CHILD_PROBE_HANDLE).
constexpr uint32_t kHandleInherited = 0x7E57F007;

// The value of an environment variable, or nothing when it is not set.
inline std::optional<std::wstring> ReadVariable(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);  // units, terminator included
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(needed, L'\0');
  const DWORD stored = GetEnvironmentVariableW(name, value.data(), needed);  // units, no terminator
  value.resize(stored);
  return value;
}

// A 32-bit number written in decimal or with a 0x prefix in hexadecimal.
inline std::optional<uint32_t> ParseNumber(const std::wstring& text) {
  if (text.empty()) return std::nullopt;
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text.c_str(), &end, 0);
  if (*end != 0 || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The number in the named variable; fallback when it is not set; nothing when it is malformed.
inline std::optional<uint32_t> ReadNumber(const wchar_t* name, uint32_t fallback) {
  const std::optional<std::wstring> text = ReadVariable(name);
  if (!text) return fallback;
  return ParseNumber(*text);
}

// Writes GetCommandLineW(), exactly, as UTF-16LE without byte-order mark or terminator, to the
// file named by the variable record_variable. True when the variable is unset (nothing to do)
// or the record was written.
inline bool RecordCommandLine(const wchar_t* record_variable) {
  const std::optional<std::wstring> record_path = ReadVariable(record_variable);
  if (!record_path) return true;
  const wchar_t* command_line = GetCommandLineW();
  const size_t size_bytes = std::wcslen(command_line) * sizeof(wchar_t);
  return WriteWholeFile(*record_path,
                        std::string(reinterpret_cast<const char*>(command_line), size_bytes));
}

}  // namespace fixture
