// Reading a run log: lines, their head and their UTF-8 text.
#include "runlog/tests/run_log_support.h"

#include <regex>

#include "testing/files.h"

namespace runlog_test {

namespace {

// Decodes strictly: invalid UTF-8 gives nothing.
bool DecodeUtf8(const std::string& bytes, std::wstring& text) {
  text.clear();
  // MultiByteToWideChar fails on a length of zero, so without this an empty event would count as
  // invalid UTF-8.
  if (bytes.empty()) return true;
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                        static_cast<int>(bytes.size()), nullptr, 0);
  if (units == 0) return false;
  text.resize(static_cast<size_t>(units));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), text.data(), units) == units;
}

// Without a line feed behind it (ended false), a line keeps its process id but is not decoded, so
// event stays empty.
LogLine ParseLine(const std::string& raw, bool ended) {
  // The match takes in the space behind "]", so cutting off its length leaves just the event:
  // "[42] end" gives process id 42 and "end".
  static const std::regex kHead(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[(\d+)\] )");
  LogLine line{raw, false, 0, L""};
  std::smatch head;
  if (!std::regex_search(raw, head, kHead)) return line;
  line.process_id = static_cast<DWORD>(std::stoul(head[1].str()));
  line.well_formed = ended && DecodeUtf8(raw.substr(head[0].length()), line.event);
  return line;
}

}  // namespace

std::vector<LogLine> ReadLog(const std::wstring& path) {
  const std::string bytes = ReadWholeFile(path).value_or(std::string());
  std::vector<LogLine> lines;
  size_t start = 0;
  // A final line feed leaves start at the size, so "a\n" gives one line, not a second empty one;
  // "a\nb" gives two, the last not ended.
  while (start < bytes.size()) {
    const size_t end = bytes.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(ParseLine(bytes.substr(start), false));
      break;
    }
    lines.push_back(ParseLine(bytes.substr(start, end - start), true));
    start = end + 1;
  }
  return lines;
}

std::vector<std::wstring> EventsOf(const std::vector<LogLine>& lines) {
  std::vector<std::wstring> events;
  for (const LogLine& line : lines) events.push_back(line.event);
  return events;
}

std::wstring SystemMessage(DWORD error) {
  wchar_t message[512] = {};
  // Inserts stay in the text as "%1", since no arguments are passed for them. On failure units is
  // 0 and the result is empty.
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               error, 0, message, 512, nullptr);
  while (units > 0 && (message[units - 1] == L'\r' || message[units - 1] == L'\n')) --units;
  return std::wstring(message, units);
}

std::wstring Escaped(const std::wstring& text) {
  static const wchar_t kHexDigits[] = L"0123456789ABCDEF";
  std::wstring escaped;
  for (const wchar_t unit : text) {
    if (unit < 0x20 || unit == 0x7F) {
      // The unit is at most 0x7F here, so both indexes stay within the 16 digits: 0x0A becomes
      // \x0A.
      escaped += {L'\\', L'x', kHexDigits[unit >> 4], kHexDigits[unit & 0xF]};
    } else {
      escaped += unit;
    }
  }
  return escaped;
}

std::wstring WithoutInserts(const std::wstring& message) {
  static const std::wregex kInsert(L"%[1-9][0-9]*");
  std::wstring text = std::regex_replace(message, kInsert, L"");
  // "%1 is not valid" has become " is not valid" by now; just one space goes.
  if (!text.empty() && text[0] == L' ') text.erase(0, 1);
  return text;
}

std::wstring ErrorPart(DWORD error) {
  // SystemMessage has already cut the trailing line breaks, which Escaped would otherwise turn
  // into a visible \x0D\x0A.
  const std::wstring message = Escaped(WithoutInserts(SystemMessage(error)));
  std::wstring part = L", Windows error " + std::to_wstring(error);
  if (!message.empty()) part += L": " + message;
  return part;
}

}  // namespace runlog_test
