// Reading a run log the way an administrator's tools would: bytes split at line feeds, each line
// checked as UTF-8 (by the system's own decoder) and split into its time stamp, process id and
// event text.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace runlog_test {

struct LogLine {
  std::string raw;   // the line's bytes, without its line feed
  bool well_formed;  // "YYYY-MM-DDTHH:MM:SS.mmmZ [pid] event" in valid UTF-8
  DWORD process_id;
  std::wstring event;  // the text behind the process id, decoded
};

// The lines of the log at path; nothing when it cannot be read. A last line without its line
// feed is returned too, marked not well formed.
std::vector<LogLine> ReadLog(const std::wstring& path);

// The events of the lines, in order.
std::vector<std::wstring> EventsOf(const std::vector<LogLine>& lines);

// FormatMessageW's text for a Windows error, trailing line breaks dropped.
std::wstring SystemMessage(DWORD error);

// Control characters as the log writes them: \xHH.
std::wstring Escaped(const std::wstring& text);

// The text with its inserts ("%1") left out, and the space that one at the start leaves.
std::wstring WithoutInserts(const std::wstring& message);

// ", Windows error N: text", as the log writes it: inserts left out, invisible characters
// escaped.
std::wstring ErrorPart(DWORD error);

}  // namespace runlog_test
