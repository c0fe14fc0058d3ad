// The run log: one line per event, built in a static buffer and appended with one WriteFile
// under a byte-range lock, so that the lines of concurrent runs sharing a log never mix.
#include "runlog/run_log.h"

#include <stdarg.h>

#include "bootstrapper_version.h"
#include "text/bounded_string.h"

namespace {

constexpr wchar_t kLogVariable[] = L"SORREL_BOOTSTRAP_LOG";

// Room for the longest process command line (32,767 units) at four bytes per unit, the most any
// unit takes once escaped, and the other fields of the start line. A longer line is cut.
constexpr size_t kLineBytes = 4 * 32768 + 4096;

// Every writer locks this one byte, far beyond any real size of the log, around its append.
// The lock never covers data, so readers and writers that do not lock are never held up.
constexpr DWORD kLockOffsetHigh = 0x40000000;  // 2^62 bytes
// A writer that cannot get the lock in about half a second gives up on the log.
constexpr int kLockAttempts = 50;
constexpr DWORD kLockRetryMilliseconds = 10;

// The names of the bootstrapper's own exit codes, one after the other in order of value from the
// first code to the last, each ended by a 0; a code between them that never occurs has an
// empty name.
struct ExitCodeEntry {
  uint32_t code;
  const char* name;
};
constexpr ExitCodeEntry kOwnExitCodes[] = {
#define EXIT_CODE(name, value) {value, #name},
#include "base/exit_codes.def"
#undef EXIT_CODE
};
constexpr uint32_t kFirstNamedCode = kOwnExitCodes[0].code;
constexpr uint32_t kLastNamedCode =
    kOwnExitCodes[sizeof(kOwnExitCodes) / sizeof(ExitCodeEntry) - 1].code;

constexpr size_t ExitCodeNamesBytes() {
  size_t bytes = kLastNamedCode - kFirstNamedCode + 1;  // a 0 after every code's name
  for (const ExitCodeEntry& entry : kOwnExitCodes) {
    for (const char* letter = entry.name; *letter != 0; ++letter) ++bytes;
  }
  return bytes;
}

// Aligned as the compiler aligns a character array of this size.
struct alignas(16) ExitCodeNames {
  char text[ExitCodeNamesBytes()];
};

constexpr ExitCodeNames JoinExitCodeNames() {
  ExitCodeNames names = {};
  size_t at = 0;
  uint32_t code = kFirstNamedCode;
  for (const ExitCodeEntry& entry : kOwnExitCodes) {
    for (; code < entry.code; ++code) names.text[at++] = 0;
    for (const char* letter = entry.name; *letter != 0; ++letter) names.text[at++] = *letter;
    names.text[at++] = 0;
    ++code;
  }
  return names;
}
constexpr ExitCodeNames kExitCodeNames = JoinExitCodeNames();

HANDLE log_file = INVALID_HANDLE_VALUE;
// The last child that ended, so that the end line can tell a passed-on exit code from an own.
const char* current_child = "";
const char* ended_child = nullptr;
uint32_t ended_child_exit_code = 0;

char line[kLineBytes];
size_t line_bytes = 0;
// One text of the line in UTF-8, before its control characters are escaped: at most three
// bytes for each unit of the longest command line, and the terminator.
char utf8_text[3 * 32767 + 1];

// Room is kept for the line's closing line feed.
[[gnu::noinline]] void PutByte(uint32_t byte) {
  if (line_bytes < kLineBytes - 1) line[line_bytes++] = static_cast<char>(byte);
}

// Control characters become \xHH, so that one event stays on one line. Every byte of a line
// passes here, UTF-8 bytes beyond ASCII unchanged.
void Put(uint32_t byte) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  if (byte >= 0x20 && byte != 0x7F) return PutByte(byte);
  PutByte('\\');
  PutByte('x');
  PutByte(static_cast<uint8_t>(kHexDigits[byte >> 4]));
  PutByte(static_cast<uint8_t>(kHexDigits[byte & 0xF]));
}

void PutText(const char* text) {
  while (text != nullptr && *text != 0) Put(static_cast<uint8_t>(*text++));
}

// Decimal, with leading zeros up to min_digits.
void PutNumber(uint32_t value, int min_digits) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || count < min_digits);
  while (count > 0) Put(static_cast<uint8_t>(digits[--count]));
}

// UTF-16 as UTF-8, by the system's conversion, which makes a surrogate without its partner
// U+FFFD, so that the line stays valid UTF-8. No text is longer than a command line, whose
// UTF-8 fits; one that did not would be left out.
void PutWide(const wchar_t* text) {
  if (text == nullptr) return;
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8_text, sizeof(utf8_text), nullptr, nullptr) >
      0) {
    PutText(utf8_text);
  }
}

// ", Windows error N: the system's text", trailing line breaks dropped; nothing for error 0.
void PutError(uint32_t error) {
  if (error == 0) return;
  PutText(", Windows error ");
  PutNumber(error, 0);
  wchar_t message[512];
  // Returns the units stored without the terminator, 0 when the system has no text for error.
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               error, 0, message, 512, nullptr);
  while (units > 0 && (message[units - 1] == L'\r' || message[units - 1] == L'\n')) --units;
  if (units == 0) return;
  message[units] = 0;
  PutText(": ");
  PutWide(message);
}

// "2026-12-20T10:31:34.123Z [4188] ": UTC to the millisecond, and the process id.
void PutLineHead() {
  SYSTEMTIME time;
  GetSystemTime(&time);
  // SYSTEMTIME's fields in order, wDayOfWeek (the third) left out.
  const WORD* const fields = &time.wYear;
  constexpr uint8_t kFieldIndexes[] = {0, 1, 3, 4, 5, 6, 7};
  constexpr char kSeparators[] = "--T::.Z";
  for (int index = 0; index < 7; ++index) {
    PutNumber(fields[kFieldIndexes[index]], index == 0 ? 4 : index == 6 ? 3 : 2);
    Put(static_cast<uint8_t>(kSeparators[index]));
  }
  PutText(" [");
  PutNumber(GetCurrentProcessId(), 0);
  PutText("] ");
}

void GiveUp() {
  CloseHandle(log_file);
  log_file = INVALID_HANDLE_VALUE;
}

// One WriteFile for the whole line, under the lock; a lock that stays taken, a failed or short
// write, end the log for the rest of the run.
void WriteLine() {
  OVERLAPPED lock_range;
  FillBytes(&lock_range, 0, sizeof(lock_range));
  lock_range.OffsetHigh = kLockOffsetHigh;
  for (int attempt = 1; !LockFileEx(log_file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                    0, 1, 0, &lock_range);
       ++attempt) {
    if (GetLastError() != ERROR_LOCK_VIOLATION || attempt == kLockAttempts) return GiveUp();
    Sleep(kLockRetryMilliseconds);
  }
  DWORD written_bytes = 0;
  const bool whole =
      WriteFile(log_file, line, static_cast<DWORD>(line_bytes), &written_bytes, nullptr) &&
      written_bytes == line_bytes;
  UnlockFileEx(log_file, 0, 1, 0, &lock_range);
  if (!whole) GiveUp();
}

}  // namespace

// One line: head, the event from its format, line feed; one WriteFile under the lock.
void LogEvent(const char* format, ...) {
  if (log_file == INVALID_HANDLE_VALUE) return;
  const DWORD last_error = GetLastError();
  line_bytes = 0;
  PutLineHead();
  va_list arguments;
  va_start(arguments, format);
  for (; *format != 0; ++format) {
    if (*format != '%') {
      Put(static_cast<uint8_t>(*format));
      continue;
    }
    switch (*++format) {
      case 's':
        PutText(va_arg(arguments, const char*));
        break;
      case 'w':
        PutWide(va_arg(arguments, const wchar_t*));
        break;
      case 'u':
        PutNumber(va_arg(arguments, uint32_t), 0);
        break;
      case 'e':
        PutError(va_arg(arguments, uint32_t));
        break;
    }
  }
  va_end(arguments);
  line[line_bytes++] = '\n';
  WriteLine();
  SetLastError(last_error);
}

namespace {

// True when a folder on the path is named like a work directory, "TQ_" + five characters +
// ".tmp" (case ignored, as the file system does): a log there would keep that work directory
// from being removed.
bool IsInsideWorkDirectory(const wchar_t* path) {
  const wchar_t* component = path;
  for (const wchar_t* position = path; *position != 0; ++position) {
    if (*position != L'\\' && *position != L'/') continue;
    if (position - component == 12 && HasPrefixIgnoringCase(component, L"TQ_") &&
        HasPrefixIgnoringCase(component + 8, L".TMP")) {
      return true;
    }
    component = position + 1;
  }
  return false;
}

void LogStart(HMODULE module) {
  BoundedString<kPathCapacity> own_path;
  // A name of 260 units or more is cut to 259; the guard unit keeps it terminated.
  GetModuleFileNameW(module, own_path.Data(), kPathCapacity);
  // The version block is built from the same version.
  LogEvent("start %w, file version " BOOTSTRAP_VERSION_TEXT ", command line %w", own_path.Data(),
           GetCommandLineW());
}

const char* ExitCodeName(uint32_t exit_code) {
  const char* name = kExitCodeNames.text;
  if (exit_code < kFirstNamedCode || exit_code > kLastNamedCode) return "";
  for (uint32_t code = kFirstNamedCode; code < exit_code; ++code) {
    while (*name != 0) ++name;
    ++name;
  }
  return name;
}

}  // namespace

void OpenRunLog(HMODULE module) {
  const DWORD last_error = GetLastError();
  BoundedString<kPathCapacity> path;
  // The length without terminator when the value fits, the size it needs when it does not, 0
  // when the variable is missing or empty.
  const DWORD units = GetEnvironmentVariableW(kLogVariable, path.Data(), kPathCapacity);
  if (units != 0 && units < kPathCapacity && !IsInsideWorkDirectory(path.Data())) {
    // Appending only, so no write lands anywhere but at the end; read access is what a byte-range
    // lock asks for. Every sharing, so the log never stands in another process's way, and no
    // inheritance: the children never hold it.
    log_file = CreateFileW(path.Data(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log_file != INVALID_HANDLE_VALUE) LogStart(module);
  }
  SetLastError(last_error);
}

void LogOwnArgumentsLeftOff(const wchar_t* arguments) {
  if (log_file == INVALID_HANDLE_VALUE) return;
  LogEvent("own arguments left off: %u units do not fit",
           static_cast<uint32_t>(lstrlenW(arguments)));
}

void LogChildCommandLine(const char* child, const wchar_t* command_line) {
  current_child = child;
  LogEvent("%s command line %w", child, command_line);
}

void LogChildStarted(uint32_t process_id) {
  LogEvent("%s started, process id %u", current_child, process_id);
}

void LogChildEnded(uint32_t exit_code) {
  ended_child = current_child;
  ended_child_exit_code = exit_code;
  LogEvent("%s ended, exit code %u", current_child, exit_code);
}

void LogRunEnd(const RunOutcome& outcome) {
  if (ended_child != nullptr && outcome.exit_code == ended_child_exit_code &&
      outcome.windows_error == 0) {
    LogEvent("end: exit code %u, passed on from %s", outcome.exit_code, ended_child);
  } else {
    LogEvent("end: exit code %u EXIT_%s%e", outcome.exit_code, ExitCodeName(outcome.exit_code),
             outcome.windows_error);
  }
  if (log_file != INVALID_HANDLE_VALUE) GiveUp();
}

void LogSettings(bool system_level, bool system_level_by_switch, bool cleanup_enabled,
                 const wchar_t* previous_version) {
  const char* const level = !system_level            ? "no"
                            : system_level_by_switch ? "yes (switch)"
                                                     : "yes (environment)";
  LogEvent(previous_version != nullptr
               ? "settings: system level %s, cleanup %s, previous version \"%w\""
               : "settings: system level %s, cleanup %s, previous version none",
           level, cleanup_enabled ? "on" : "off", previous_version);
}

void LogWorkDirectory(const wchar_t* path, uint32_t error, bool volume_keeps_acls) {
  if (error != 0) return LogEvent("work directory %w not created%e", path, error);
  LogEvent("work directory %w, volume keeps ACLs: %s", path, volume_keeps_acls ? "yes" : "no");
}

void LogPreviousSetup(bool system_level, const wchar_t* previous_version, const RunOutcome& outcome,
                      const wchar_t* path) {
  const char* const hive = system_level ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
  if (outcome.exit_code == EXIT_PRODUCT_KEY_FAILED) {
    return LogEvent(
        "previous setup: UninstallString not read from %s\\Software\\Larkspur (32-bit view)%e",
        hive, outcome.windows_error);
  }
  if (!outcome.Succeeded()) {
    // The value as read, quotes and all.
    return LogEvent(
        "previous setup: UninstallString %w from %s\\Software\\Larkspur (32-bit view)"
        " is not for previous version \"%w\"",
        path, hive, previous_version);
  }
  LogEvent("previous setup: \"%w\" from %s\\Software\\Larkspur (32-bit view)", path, hive);
}

void LogPayloadFile(const char* role, const wchar_t* type, const wchar_t* name, uint64_t size_bytes,
                    const wchar_t* path) {
  // A payload file is below 4 GiB, which the build checks.
  LogEvent("payload %s: type %w, resource %w, %u bytes, written to %w", role, type, name,
           static_cast<uint32_t>(size_bytes), path);
}
