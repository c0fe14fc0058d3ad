// The benchmark's recorder of the driver's stage marks, linked only into its stage-timing image.
//
// Each mark appends one line "<time> <boundary>" to the file named by the environment variable
// SORREL_BENCH_STAGE_MARKS (nothing is recorded without it): the system time in 100 ns units
// since 1601, taken before the file is touched, so that recording a mark costs the stage after
// it, never the one it ends.
#include <windows.h>

#include "driver/stage_marks.h"

namespace {

constexpr wchar_t kMarksVariable[] = L"SORREL_BENCH_STAGE_MARKS";

// Writes the decimal digits of value at line and returns the position after them.
char* AppendDecimal(char* line, ULONGLONG value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *line++ = digits[--count];
  return line;
}

}  // namespace

void RecordStageMark(const char* boundary) {
  FILETIME now = {};
  GetSystemTimePreciseAsFileTime(&now);
  wchar_t path[MAX_PATH];
  const DWORD units = GetEnvironmentVariableW(kMarksVariable, path, MAX_PATH);
  if (units == 0 || units >= MAX_PATH) return;
  char line[128];
  char* end =
      AppendDecimal(line, (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  *end++ = ' ';
  while (*boundary != '\0' && end < line + sizeof(line) - 1) *end++ = *boundary++;
  *end++ = '\n';
  const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written_bytes = 0;
  static_cast<void>(WriteFile(file, line, static_cast<DWORD>(end - line), &written_bytes, nullptr));
  CloseHandle(file);
}
