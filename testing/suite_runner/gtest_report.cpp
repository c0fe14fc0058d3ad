// Reading GoogleTest's XML reports and writing the suite's JUnit summary. GoogleTest writes its
// reports in one fixed shape (attributes in double quotes, special characters escaped), which
// is all this reader has to follow.
#include "testing/suite_runner/gtest_report.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace suite {

namespace {

// The value of attribute name in the start tag that begins at tag_start.
std::optional<std::string> Attribute(const std::string& xml, size_t tag_start,
                                     const std::string& name) {
  // The first '>' ends the tag only because GoogleTest escapes that character inside attribute
  // values.
  const size_t tag_end = xml.find('>', tag_start);
  // The leading space keeps a search for name from matching inside classname.
  const std::string key = " " + name + "=\"";
  const size_t at = xml.find(key, tag_start);
  if (at == std::string::npos || at > tag_end) return std::nullopt;
  const size_t value_start = at + key.size();
  const size_t value_end = xml.find('"', value_start);
  if (value_end == std::string::npos) return std::nullopt;
  // The value is returned still escaped; a caller that needs plain text passes it through
  // UnescapeXml.
  return xml.substr(value_start, value_end - value_start);
}

unsigned Count(const std::string& xml, size_t tag_start, const std::string& name) {
  const std::optional<std::string> value = Attribute(xml, tag_start, name);
  // A missing attribute counts as 0, and so does one that does not start with a number.
  return value ? static_cast<unsigned>(std::strtoul(value->c_str(), nullptr, 10)) : 0;
}

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> FailedTests(const std::string& xml) {
  std::vector<std::string> failed;
  for (size_t at = xml.find("<testcase "); at != std::string::npos;
       at = xml.find("<testcase ", at + 1)) {
    const size_t tag_end = xml.find('>', at);
    // A self-closing tag has no child elements, so it cannot hold a failure.
    if (tag_end == std::string::npos || xml[tag_end - 1] == '/') continue;  // passed
    const size_t case_end = xml.find("</testcase>", tag_end);
    // Looking only between this tag and its closing tag keeps a later case's failure from being
    // charged to this one. A case with other children, such as a skip, is passed over here.
    if (xml.substr(tag_end, case_end - tag_end).find("<failure") == std::string::npos) continue;
    failed.push_back(Attribute(xml, at, "classname").value_or("") + "." +
                     Attribute(xml, at, "name").value_or(""));
  }
  return failed;
}

std::vector<SkippedCase> SkippedCases(const std::string& xml) {
  std::vector<SkippedCase> skipped;
  for (size_t at = xml.find("<testcase "); at != std::string::npos;
       at = xml.find("<testcase ", at + 1)) {
    if (Attribute(xml, at, "result").value_or("") != "skipped") continue;
    // The reason starts empty and stays so when no message is found below. The case is still
    // listed, and SkipProblem then reports it as skipped without a reason.
    SkippedCase skip{Attribute(xml, at, "classname").value_or("") + "." +
                     Attribute(xml, at, "name").value_or("")};
    const size_t case_end = xml.find("</testcase>", at);
    const size_t element = xml.find("<skipped ", at);
    // The search for the element runs on through the whole report, so a hit past this case's end
    // belongs to a later case.
    if (element != std::string::npos && element < case_end) {
      // GoogleTest's message is "<file>:<line>" and a line break, then the skip's own text.
      const std::string message = UnescapeXml(Attribute(xml, element, "message").value_or(""));
      // The message has to be unescaped before this search, since the line break may be written as
      // a character reference. "a.cpp:12", a break and "needs elevation" give the reason "needs
      // elevation"; a message without a break gives an empty one.
      const size_t line_break = message.find('\n');
      std::string reason = line_break == std::string::npos ? "" : message.substr(line_break + 1);
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
      skip.reason = reason;
    }
    skipped.push_back(skip);
  }
  return skipped;
}

// Prefixes every suite's name and every case's class with the program's name, so that suites
// of the same name in two programs stay apart.
std::string PrefixedSuites(const std::string& suites_xml, const std::string& program) {
  // Copies the text in pieces, each ending just after the nearer of the two markers, and puts the
  // program's name and a dot there. With program "files_test", name="Read" in a suite's tag
  // becomes name="files_test.Read". A case's own name attribute matches neither marker and stays
  // as it is.
  std::string prefixed;
  size_t from = 0;
  const std::string markers[] = {"<testsuite name=\"", " classname=\""};
  while (true) {
    size_t next = std::string::npos;
    size_t marker_size = 0;
    for (const std::string& marker : markers) {
      const size_t at = suites_xml.find(marker, from);
      // A marker that is not found gives npos, which is never less than next, so the loop ends
      // once both are used up.
      if (at < next) {
        next = at;
        marker_size = marker.size();
      }
    }
    if (next == std::string::npos) break;
    prefixed += suites_xml.substr(from, next + marker_size - from) + program + ".";
    // Searching resumes in the source text after the marker, so the inserted prefix is never
    // scanned.
    from = next + marker_size;
  }
  return prefixed + suites_xml.substr(from);
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", seconds);
  return text;
}

}  // namespace

std::optional<ProgramReport> ReadProgramReport(const std::string& xml) {
  const size_t root = xml.find("<testsuites ");
  // A missing root passes npos on, so the one check below covers a missing start tag, an
  // unfinished one and a missing end tag. Empty text ends there too.
  const size_t root_end = root == std::string::npos ? root : xml.find('>', root);
  const size_t close = xml.rfind("</testsuites>");
  if (root_end == std::string::npos || close == std::string::npos || close < root_end) {
    return std::nullopt;
  }
  ProgramReport report;
  report.tests = Count(xml, root, "tests");
  report.failures = Count(xml, root, "failures");
  report.errors = Count(xml, root, "errors");
  // Skips are counted from the cases' result attributes, the same mark SkippedCases goes by, not
  // from a total on the root element.
  report.skipped = static_cast<unsigned>(Occurrences(xml, "result=\"skipped\""));
  report.failed_tests = FailedTests(xml);
  report.skipped_cases = SkippedCases(xml);
  // Takes just what lies between the root's start and end tags, so that JUnitSummary can place the
  // suites of several programs under one root.
  report.suites_xml = xml.substr(root_end + 1, close - root_end - 1);
  return report;
}

std::string EscapeXml(const std::string& text) {
  std::string escaped;
  // Each character is looked at once, so the '&' of an entity just added is not escaped again.
  // Apostrophes can stay, because the attributes written here use double quotes.
  for (const char character : text) {
    switch (character) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += character;
    }
  }
  return escaped;
}

// Without a ": " find returns npos, and substr then keeps the whole reason.
std::string ReasonLead(const std::string& reason) { return reason.substr(0, reason.find(": ")); }

std::string SkipProblem(const ProgramReport& report, const std::string& forbidden_lead) {
  std::string without_reason;
  std::string forbidden;
  for (const SkippedCase& skip : report.skipped_cases) {
    if (skip.reason.empty()) without_reason += " " + skip.name;
    // An empty forbidden_lead means no lead is forbidden. Without the first test it would equal
    // the lead of every case that has no reason.
    if (!forbidden_lead.empty() && ReasonLead(skip.reason) == forbidden_lead) {
      forbidden += " " + skip.name;
    }
  }
  std::string problem;
  if (!without_reason.empty()) problem = "skipped without a reason:" + without_reason;
  if (!forbidden.empty()) {
    // Both problems can apply to one program and are then joined by "; ". The std::string is
    // needed because two plain character pointers cannot be added.
    problem += (problem.empty() ? "" : "; ") + std::string("skipped with \"") + forbidden_lead +
               "\", which this run must not:" + forbidden;
  }
  return problem;
}

std::string UnescapeXml(const std::string& text) {
  static const std::pair<const char*, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string plain;
  for (size_t at = 0; at < text.size();) {
    // An '&' with no ';' after it is copied as an ordinary character.
    const size_t end = text[at] == '&' ? text.find(';', at) : std::string::npos;
    if (end == std::string::npos) {
      plain += text[at++];
      continue;
    }
    const std::string entity = text.substr(at, end + 1 - at);
    bool known = false;
    for (const auto& [name, character] : kNamed) {
      if (entity == name) {
        plain += character;
        known = true;
      }
    }
    // The shortest reference with a digit, such as "&#9;", has four characters, so "&#;" is left
    // as it stands.
    if (!known && entity.size() > 3 && entity[1] == '#') {
      const bool hex = entity[2] == 'x' || entity[2] == 'X';
      // Skips "&#x" or "&#" before reading the number: "&#x0A;" is read as 0A in base 16 and
      // "&#10;" as 10 in base 10, both a line break. Reading stops at the ';'.
      const unsigned long code =
          std::strtoul(entity.c_str() + (hex ? 3 : 2), nullptr, hex ? 16 : 10);
      // The reasons are ASCII and line breaks; other characters keep their reference.
      if (code > 0 && code < 0x80) {
        plain += static_cast<char>(code);
        known = true;
      }
    }
    if (!known) plain += entity;
    // Continues after the whole entity, so its result is not decoded a second time: "&amp;lt;"
    // becomes "&lt;", not "<".
    at = end + 1;
  }
  return plain;
}

std::string JUnitSummary(const std::vector<ProgramResult>& results,
                         const std::vector<SummaryProperty>& properties) {
  unsigned tests = 0, failures = 0, errors = 0, skipped = 0;
  double seconds = 0;
  std::string body;
  for (const ProgramResult& result : results) {
    // This adds up the programs' own times, so with several jobs the total can exceed the time the
    // run took.
    seconds += result.seconds;
    if (result.report) {
      tests += result.report->tests;
      failures += result.report->failures;
      errors += result.report->errors;
      skipped += result.report->skipped;
      body += PrefixedSuites(result.report->suites_xml, result.name);
    }
    // A program can have both a report and a problem, for instance a forbidden skip. Its suites
    // are then already in the body, and the extra failed case is added after them.
    if (result.problem.empty()) continue;
    // A failure the report does not show: one failed case for the program itself.
    ++tests;
    ++failures;
    body += "  <testsuite name=\"" + EscapeXml(result.name) +
            "\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"" +
            Seconds(result.seconds) + "\">\n    <testcase name=\"program\" classname=\"" +
            EscapeXml(result.name) + "\" time=\"" + Seconds(result.seconds) +
            "\">\n      <failure message=\"" + EscapeXml(result.problem) +
            "\" type=\"program\"/>\n    </testcase>\n  </testsuite>\n";
  }
  // The root tag is built only now because its totals are complete only after the loop.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"windows_suite\"";
  xml += " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
         "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
         "\" time=\"" + Seconds(seconds) + "\">\n";
  // The run's properties go into a suite of their own with no tests, so its zero counts agree with
  // the totals above.
  xml +=
      "  <testsuite name=\"suite_runner\" tests=\"0\" failures=\"0\" errors=\"0\" "
      "skipped=\"0\" time=\"0\">\n    <properties>\n";
  for (const SummaryProperty& property : properties) {
    xml += "      <property name=\"" + EscapeXml(property.name) + "\" value=\"" +
           EscapeXml(property.value) + "\"/>\n";
  }
  xml += "    </properties>\n  </testsuite>\n";
  return xml + body + "</testsuites>\n";
}

}  // namespace suite
