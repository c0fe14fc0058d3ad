// Reading the suite's manifest.
#include "testing/suite_runner/suite_manifest.h"

#include <sstream>

#include "testing/files.h"

namespace suite {

namespace {

// Turns the manifest's text into a list of program entries. ReadManifest loads the file, skips
// blank and comment lines and hands each other line to ParseLine, which splits it at tabs, checks
// the fields and converts them. The first malformed line ends the read, and its message travels up
// through the error parameter.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string field;
  // getline yields no field after a final separator: "a,b," gives two fields, while "a,,b" gives
  // three with an empty one in the middle.
  std::istringstream stream(text);
  while (std::getline(stream, field, separator)) fields.push_back(field);
  return fields;
}

// At most six digits, so the largest value is 999999 and std::stoul can neither throw nor
// overflow.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() < 7 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<ProgramEntry> ParseLine(const std::string& line, std::string& error) {
  const std::vector<std::string> fields = Split(line, '\t');
  // The length test comes before size() - 4, which would wrap around on a shorter name. It also
  // asks for a character before ".exe": "a.exe" passes, ".exe" does not.
  if (fields.size() < 3 || fields[0].size() < 5 ||
      fields[0].compare(fields[0].size() - 4, 4, ".exe") != 0 || !IsNumber(fields[1])) {
    error = "malformed line: " + line;
    return std::nullopt;
  }
  ProgramEntry entry;
  entry.file = FromUtf8(fields[0]);
  entry.name = entry.file.substr(0, entry.file.size() - 4);
  entry.time_limit_seconds = static_cast<unsigned>(std::stoul(fields[1]));
  if (fields[2] != "-") {
    for (const std::string& lock : Split(fields[2], ',')) entry.locks.push_back(FromUtf8(lock));
  }
  for (size_t index = 3; index < fields.size(); ++index) {
    // An empty field, as two tabs in a row leave, fails the first test, so index 0 is read only
    // when there is a character.
    if (fields[index].find('=') == std::string::npos || fields[index][0] == '=') {
      error = "malformed environment entry in line: " + line;
      return std::nullopt;
    }
    entry.environment.push_back(FromUtf8(fields[index]));
  }
  return entry;
}

}  // namespace

std::optional<std::vector<ProgramEntry>> ReadManifest(const std::wstring& path,
                                                      std::string& error) {
  const std::optional<std::string> text = ReadWholeFile(path);
  if (!text) {
    error = "cannot read the manifest";
    return std::nullopt;
  }
  std::vector<ProgramEntry> entries;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // Left in place, the '\r' of a CRLF line would join the last field, and "-\r" would be taken
    // for a lock.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::optional<ProgramEntry> entry = ParseLine(line, error);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  if (entries.empty()) {
    error = "the manifest names no program";
    return std::nullopt;
  }
  return entries;
}

}  // namespace suite
