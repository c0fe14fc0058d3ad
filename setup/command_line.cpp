// Child command lines from pieces, and the bootstrapper's own arguments carried over.
#include "setup/command_line.h"

#include "runlog/run_log.h"

namespace {

[[nodiscard]] bool IsArgumentSeparator(wchar_t unit) { return unit == L'\t' || unit == L' '; }

// The position right behind the program name at the head of raw, or null when a quoted
// program name has no closing quote. Only 0, TAB and SPACE end an unquoted name.
const wchar_t* SkipProgramName(const wchar_t* raw) {
  if (raw[0] == L'"') {
    const wchar_t* position = raw + 1;
    while (*position != L'"') {
      if (*position == 0) return nullptr;
      ++position;
    }
    return position + 1;
  }
  const wchar_t* position = raw;
  while (*position != 0 && !IsArgumentSeparator(*position)) ++position;
  return position;
}

}  // namespace

bool AppendPieces(BoundedString<1040>& command_line, const wchar_t* const* pieces,
                  size_t piece_count) {
  for (size_t index = 0; index < piece_count; ++index) {
    if (!command_line.Append(pieces[index])) return false;
  }
  return true;
}

bool BuildCommandLine(BoundedString<1040>& command_line, const wchar_t* const* pieces,
                      size_t piece_count) {
  // Appending to the emptied line copies the first piece.
  command_line.Clear();
  return AppendPieces(command_line, pieces, piece_count);
}

bool AppendOwnArguments(BoundedString<1040>& command_line, const wchar_t* raw_command_line) {
  if (raw_command_line == nullptr) return true;
  const wchar_t* arguments = SkipProgramName(raw_command_line);
  if (arguments == nullptr || *arguments == 0) return true;
  // Text straight behind a closing quote is set apart from the caller's last switch.
  if ((IsArgumentSeparator(*arguments) || command_line.Append(L" ")) &&
      command_line.Append(arguments)) {
    return true;
  }
  // A child started without them would run as if the caller had not asked for what they ask.
  LogOwnArgumentsLeftOff(arguments);
  return false;
}
