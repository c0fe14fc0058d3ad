// Child command lines: building them from pieces, and carrying the bootstrapper's own
// arguments over.
#pragma once

#include <stddef.h>

#include "text/bounded_string.h"

// The pieces that every child command line puts around its paths and switch names:
//   "<program>" --<switch>="<path>"
inline constexpr wchar_t kQuote[] = L"\"";
inline constexpr wchar_t kSwitchStart[] = L" --";
inline constexpr wchar_t kEqualsAndQuote[] = L"=\"";

// Copies the first piece into command_line and appends the others in order, all with the
// buffer's capacity. True when every piece fitted; false at the first one that did not (the
// pieces before it stay).
[[nodiscard]] bool BuildCommandLine(BoundedString<1040>& command_line, const wchar_t* const* pieces,
                                    size_t piece_count);

// Appends the pieces in order behind the text already in command_line. True when every piece
// fitted; false at the first one that did not (the pieces before it stay).
[[nodiscard]] bool AppendPieces(BoundedString<1040>& command_line, const wchar_t* const* pieces,
                                size_t piece_count);

// The two above for a whole array of pieces, which gives its own count.
template <size_t PieceCount>
[[nodiscard]] bool BuildCommandLine(BoundedString<1040>& command_line,
                                    const wchar_t* const (&pieces)[PieceCount]) {
  return BuildCommandLine(command_line, pieces, PieceCount);
}
template <size_t PieceCount>
[[nodiscard]] bool AppendPieces(BoundedString<1040>& command_line,
                                const wchar_t* const (&pieces)[PieceCount]) {
  return AppendPieces(command_line, pieces, PieceCount);
}

// Appends what follows the program name in raw_command_line (the process command line as
// GetCommandLineW gives it), unchanged, white space included. A quoted program name that is
// directly followed by text gets one space before that text. Nothing is appended when there
// are no arguments or when a quoted program name has no closing quote; a null raw_command_line
// counts as empty. False when there are arguments that do not fit: the caller must not start
// the child without them.
[[nodiscard]] bool AppendOwnArguments(BoundedString<1040>& command_line,
                                      const wchar_t* raw_command_line);
