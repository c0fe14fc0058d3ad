// What a test program's GoogleTest XML report says, and the JUnit summary of a whole suite run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace suite {

// A test case that skipped, with the reason its skip gave (the message without the file and line
// GoogleTest puts before it); empty when it gave none.
struct SkippedCase {
  std::string name;  // "Suite.Test"
  std::string reason;
};

struct ProgramReport {
  unsigned tests = 0;
  unsigned failures = 0;
  unsigned errors = 0;
  unsigned skipped = 0;
  std::vector<std::string> failed_tests;  // "Suite.Test"
  std::vector<SkippedCase> skipped_cases;
  std::string suites_xml;  // the report's <testsuite> elements
};

// What skips are counted by: a reason's text up to its first ": " (all of it when it has none),
// for instance "only Windows can show this".
std::string ReasonLead(const std::string& reason);

// Reads a report that GoogleTest wrote with --gtest_output=xml; nothing when the file is missing
// or is not a whole report (the program ended before writing it).
std::optional<ProgramReport> ReadProgramReport(const std::string& xml);

// One program's place in the summary.
struct ProgramResult {
  std::string name;
  bool passed = false;
  double seconds = 0;
  std::string problem;  // why it failed beyond its report: no report, exit code, time limit
  std::optional<ProgramReport> report;
};

// Why a program fails for its skips: a case that skipped without a reason, or one whose reason's
// lead is forbidden_lead (none when it is empty); empty when neither.
std::string SkipProblem(const ProgramReport& report, const std::string& forbidden_lead);

struct SummaryProperty {
  std::string name;
  std::string value;
};

// A JUnit XML document: every program's test suites (named "<program>.<suite>"), a failed test
// case for a program that failed beyond its report, and the run's properties.
std::string JUnitSummary(const std::vector<ProgramResult>& results,
                         const std::vector<SummaryProperty>& properties);

std::string EscapeXml(const std::string& text);
// The text of an attribute value as GoogleTest escapes it: the five named entities and numeric
// character references.
std::string UnescapeXml(const std::string& text);

}  // namespace suite
