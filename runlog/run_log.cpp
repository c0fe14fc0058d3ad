// The run log: one line per event, built in a static buffer and appended with one WriteFile
// under a byte-range lock, so that the lines of concurrent runs sharing a log never mix.
#include "runlog/run_log.h"

#include <stdarg.h>

#include <winternl.h>

#include "base/token_elevation.h"
#include "base/work_dir_name.h"
#include "text/bounded_string.h"

namespace {

constexpr wchar_t kLogVariable[] = L"SORREL_BOOTSTRAP_LOG";

// Room for the longest process command line (32,767 units) at twelve bytes per unit, the most
// any unit takes once escaped (an invisible character of three UTF-8 bytes), and the other
// fields of the start line. A longer line is cut.
constexpr size_t kLineBytes = 12 * 32768 + 4096;

// The characters that a line shows escaped, so that it always reads as it is: the controls
// (Unicode category Cc), the format characters (Cf: U+FEFF, the zero-width and bidirectional
// controls, the soft hyphen...) and the line and paragraph separators (Zl, Zp), first and last
// of each run, as Unicode 14 has them.
constexpr uint32_t kInvisibleRanges[][2] = {
    {0x0, 0x1F},        {0x7F, 0x9F},       {0xAD, 0xAD},       {0x600, 0x605},
    {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},
    {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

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

HANDLE log_file = nullptr;
// The last child that ended, so that the end line can tell a passed-on exit code from an own.
const char* current_child = "";
const char* ended_child = nullptr;
uint32_t ended_child_exit_code = 0;

char line[kLineBytes];
size_t line_bytes = 0;
// The log's path as the variable gives it, behind the prefix "\??\" that makes it an NT path.
constexpr size_t kNtPrefixUnits = 4;
wchar_t log_nt_path[kNtPrefixUnits + kPathCapacity] = L"\\??\\";

// Room is kept for the line's closing line feed. Out of line: inlined, its bound check would be
// copied into each of its calls in Put.
[[gnu::noinline]] void PutByte(uint32_t byte) {
  if (line_bytes < kLineBytes - 1) line[line_bytes++] = static_cast<char>(byte);
}

bool IsInvisible(uint32_t code_point) {
  for (const uint32_t* range : kInvisibleRanges) {
    if (code_point >= range[0] && code_point <= range[1]) return true;
  }
  return false;
}

// One code point in UTF-8; an invisible one with each of its bytes as \xHH, so that one event
// stays on one line and reads as it is. Every character of a line passes here.
void Put(uint32_t code_point) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  const bool invisible = IsInvisible(code_point);
  // The bytes behind the lead byte, which takes the top bits behind 110, 1110 or 11110.
  int following = (code_point >= 0x80) + (code_point >= 0x800) + (code_point >= 0x10000);
  uint32_t byte = ((0xF0E0C000u >> (8 * following)) & 0xFF) | (code_point >> (6 * following));
  for (;;) {
    if (invisible) {
      PutByte('\\');
      PutByte('x');
      PutByte(static_cast<uint8_t>(kHexDigits[byte >> 4]));
      PutByte(static_cast<uint8_t>(kHexDigits[byte & 0xF]));
    } else {
      PutByte(byte);
    }
    if (following-- == 0) return;
    byte = 0x80 | ((code_point >> (6 * following)) & 0x3F);
  }
}

// ASCII text.
void PutText(const char* text) {
  while (text != nullptr && *text != 0) Put(static_cast<uint8_t>(*text++));
}

// Decimal, with leading zeros up to min_digits.
void PutNumber(uint32_t value, int min_digits) {
  // The digits before the last one first.
  if (value >= 10 || min_digits > 1) PutNumber(value / 10, min_digits - 1);
  Put('0' + value % 10);
}

// UTF-16 as UTF-8: a high surrogate and the low one behind it make one code point, a surrogate
// without its partner becomes U+FFFD, so that the line stays valid UTF-8.
void PutWide(const wchar_t* text) {
  while (text != nullptr && *text != 0) {
    uint32_t code_point = *text++;
    if (code_point >= 0xD800 && code_point < 0xE000) {
      if (code_point < 0xDC00 && *text >= 0xDC00 && *text < 0xE000) {
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*text++ - 0xDC00);
      } else {
        code_point = 0xFFFD;
      }
    }
    Put(code_point);
  }
}

// ", Windows error N: the system's text", trailing line breaks dropped; nothing for error 0.
void PutError(uint32_t error) {
  if (error == 0) return;
  PutText(", Windows error ");
  PutNumber(error, 0);
  wchar_t message[512];
  // Every insert of the text ("%1" in "%1 is not a valid Win32 application.") is given as
  // empty, so that no placeholder reaches the log; a text has at most 99.
  const wchar_t* inserts[99];
  for (const wchar_t*& insert : inserts) insert = L"";
  // Returns the units stored without the terminator, 0 when the system has no text for error.
  DWORD units =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, error, 0,
                     message, 512, reinterpret_cast<va_list*>(const_cast<wchar_t**>(inserts)));
  while (units > 0 && (message[units - 1] == L'\r' || message[units - 1] == L'\n')) --units;
  if (units == 0) return;
  message[units] = 0;
  PutText(": ");
  // An insert that began the text leaves its space behind.
  PutWide(message[0] == L' ' ? message + 1 : message);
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
  log_file = nullptr;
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
  if (log_file == nullptr) return;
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

// True for a folder named like a work directory, "TQ_" + five characters + ".tmp" (case ignored,
// as the file system does): a log there would keep that work directory from being removed.
bool IsWorkDirectoryName(const wchar_t* name, size_t units) {
  return units == kWorkDirNameLength && HasPrefixIgnoringCase(name, kWorkDirPrefix) &&
         HasPrefixIgnoringCase(name + kWorkDirPrefixUnits + kWorkDirDigits, kWorkDirSuffix);
}

// Opens units of name relative to the open folder (or a full NT path when folder is null), a
// folder or, for the log itself, a file for appending, without following a reparse point and
// without waiting for an oplock to break, and keeps it only when it is neither a reparse point
// nor a file of several links. Null when refused.
HANDLE OpenWithoutLinks(HANDLE folder, wchar_t* name, size_t units, bool log) {
  UNICODE_STRING text = {static_cast<USHORT>(units * 2), static_cast<USHORT>(units * 2), name};
  OBJECT_ATTRIBUTES attributes;
  // Not inheritable: no child ever holds the log.
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io_status;
  HANDLE opened = nullptr;
  // Appending only, so no write lands anywhere but at the end; read access is what a byte-range
  // lock asks for. Every sharing, so the log never stands in another's way. A break that would
  // have to be waited for gives STATUS_OPLOCK_BREAK_IN_PROGRESS, a success status with a
  // handle: that counts as refused too.
  const NTSTATUS status = NtCreateFile(
      &opened, (log ? FILE_READ_DATA | FILE_APPEND_DATA : 0) | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      &attributes, &io_status, nullptr, FILE_ATTRIBUTE_NORMAL,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, log ? FILE_OPEN_IF : FILE_OPEN,
      (log ? FILE_NON_DIRECTORY_FILE : FILE_DIRECTORY_FILE) | FILE_OPEN_REPARSE_POINT |
          FILE_COMPLETE_IF_OPLOCKED | FILE_SYNCHRONOUS_IO_NONALERT,
      nullptr, 0);
  if (!NT_SUCCESS(status)) return nullptr;
  BY_HANDLE_FILE_INFORMATION information;
  if (status == 0 && GetFileInformationByHandle(opened, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
      information.nNumberOfLinks == 1) {
    return opened;
  }
  CloseHandle(opened);
  return nullptr;
}

// The log at nt_path ("\??\X:\...") opened folder by folder from the drive's root, each
// relative to the one before, so that the file is reached through no reparse point whatever
// changes on the way. Null when any step is refused.
HANDLE OpenLogFile(wchar_t* nt_path) {
  constexpr size_t kRootUnits = 7;  // "\??\X:\"
  HANDLE folder = OpenWithoutLinks(nullptr, nt_path, kRootUnits, false);
  wchar_t* name = nt_path + kRootUnits;
  for (wchar_t* end = name; folder != nullptr; ++end) {
    if (*end != 0 && *end != L'\\') continue;
    const size_t units = static_cast<size_t>(end - name);
    const bool log = *end == 0;
    const HANDLE next = !log && IsWorkDirectoryName(name, units)
                            ? nullptr
                            : OpenWithoutLinks(folder, name, units, log);
    CloseHandle(folder);
    if (log) return next;
    folder = next;
    name = end + 1;
  }
  return nullptr;
}

// "X:\" on a drive that the system reports as fixed: no network, removable or device path.
bool IsOnLocalFixedDrive(wchar_t* path) {
  if (path[1] != L':' || path[2] != L'\\') return false;
  const wchar_t after_root = path[3];
  path[3] = 0;
  const bool fixed = GetDriveTypeW(path) == DRIVE_FIXED;
  path[3] = after_root;
  return fixed;
}

// The fixed file information of the module's version block (VS_VERSION_INFO, RT_VERSION 1), or
// null when it carries none. The block's root node is its 6-byte header and the key
// "VS_VERSION_INFO" with its terminator, padded to 4 bytes; the fixed information follows as
// the node's value.
const VS_FIXEDFILEINFO* FindFixedFileInfo(HMODULE module) {
  constexpr DWORD kFixedInfoOffset = 40;
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION);
  const HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
  if (loaded == nullptr) return nullptr;
  const auto* block = static_cast<const BYTE*>(LockResource(loaded));
  if (block == nullptr ||
      SizeofResource(module, resource) < kFixedInfoOffset + sizeof(VS_FIXEDFILEINFO)) {
    return nullptr;
  }
  const auto* fixed = reinterpret_cast<const VS_FIXEDFILEINFO*>(block + kFixedInfoOffset);
  return fixed->dwSignature == VS_FFI_SIGNATURE ? fixed : nullptr;
}

void LogStart(HMODULE module) {
  BoundedString<kPathCapacity> own_path;
  // A name of 260 units or more is cut to 259; the guard unit keeps it terminated.
  GetModuleFileNameW(module, own_path.Data(), kPathCapacity);
  // The image's own version block, which a vendor's pack may have replaced.
  const VS_FIXEDFILEINFO* fixed = FindFixedFileInfo(module);
  if (fixed == nullptr) {
    return LogEvent("start %w, file version none, command line %w", own_path.Data(),
                    GetCommandLineW());
  }
  LogEvent("start %w, file version %u.%u.%u.%u, command line %w", own_path.Data(),
           HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), GetCommandLineW());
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
  wchar_t* const path = log_nt_path + kNtPrefixUnits;
  // The length without terminator when the value fits, the size it needs when it does not, 0
  // when the variable is missing or empty. A run elevated through UAC has the environment of
  // the user's unelevated session, so the variable is not the administrator's choice: no log.
  const DWORD units = GetEnvironmentVariableW(kLogVariable, path, kPathCapacity);
  if (units != 0 && units < kPathCapacity && IsOnLocalFixedDrive(path) && !IsElevatedThroughUac()) {
    log_file = OpenLogFile(log_nt_path);
    if (log_file != nullptr) LogStart(module);
  }
  SetLastError(last_error);
}

void LogOwnArgumentsLeftOff(const wchar_t* arguments) {
  if (log_file == nullptr) return;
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
  const char* const name = ExitCodeName(outcome.exit_code);
  if (ended_child != nullptr && outcome.exit_code == ended_child_exit_code &&
      outcome.windows_error == 0) {
    LogEvent("end: exit code %u, passed on from %s", outcome.exit_code, ended_child);
  } else if (outcome.windows_error == kErrorElevationRequired) {
    // Error 740 (a setup whose manifest asks for elevation, which CreateProcessW never gives):
    // the line says what it means and what to do, in words that do not depend on the system's
    // language.
    LogEvent(
        "end: exit code %u EXIT_%s%e (the setup asks for administrator rights: start the "
        "bootstrapper elevated)",
        outcome.exit_code, name, outcome.windows_error);
  } else {
    LogEvent("end: exit code %u EXIT_%s%e", outcome.exit_code, name, outcome.windows_error);
  }
  if (log_file != nullptr) GiveUp();
}

void LogSettings(bool system_level, bool system_level_by_switch, bool cleanup_enabled,
                 const wchar_t* previous_version) {
  const char* const level = !system_level            ? "no"
                            : system_level_by_switch ? "yes (switch)"
                                                     : "yes (environment)";
  const char* const cleanup = cleanup_enabled ? "on" : "off";
  if (previous_version == nullptr) {
    return LogEvent("settings: system level %s, cleanup %s, previous version none", level, cleanup);
  }
  LogEvent("settings: system level %s, cleanup %s, previous version \"%w\"", level, cleanup,
           previous_version);
}

void LogWorkDirectory(const wchar_t* path, uint32_t error, bool volume_keeps_acls) {
  if (error != 0) return LogEvent("work directory %w not created%e", path, error);
  LogEvent("work directory %w, volume keeps ACLs: %s", path, volume_keeps_acls ? "yes" : "no");
}

void LogPreviousSetup(bool system_level, const wchar_t* previous_version,
                      const wchar_t* product_key, const RunOutcome& outcome, const wchar_t* path) {
  const char* const hive = system_level ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
  if (product_key == nullptr) {
    return LogEvent(
        "previous setup: the product key the image carries is not a well-formed key path%e",
        outcome.windows_error);
  }
  if (outcome.exit_code == EXIT_PRODUCT_KEY_FAILED) {
    return LogEvent("previous setup: UninstallString not read from %s\\%w (32-bit view)%e", hive,
                    product_key, outcome.windows_error);
  }
  if (!outcome.Succeeded()) {
    // The value as read, quotes and all.
    return LogEvent(
        "previous setup: UninstallString %w from %s\\%w (32-bit view)"
        " is not for previous version \"%w\"",
        path, hive, product_key, previous_version);
  }
  LogEvent("previous setup: \"%w\" from %s\\%w (32-bit view)", path, hive, product_key);
}

void LogPayloadFile(const char* role, const wchar_t* type, const wchar_t* name, uint64_t size_bytes,
                    const wchar_t* path) {
  // A payload file is below 4 GiB, which the build checks.
  LogEvent("payload %s: type %w, resource %w, %u bytes, written to %w", role, type, name,
           static_cast<uint32_t>(size_bytes), path);
}
