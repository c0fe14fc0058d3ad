// What the suite runner reads from a GoogleTest report about skips: each skipped case with the
// reason its skip gave, and the lead its skips are counted by.
#include "testing/suite_runner/gtest_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A report in GoogleTest's own shape: one passed case, three skipped ones (with a reason, with
// none, with escaped characters in it) and one failed.
constexpr char kReport[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="5" failures="1" disabled="0" errors="0" time="0.1" name="AllTests">
  <testsuite name="Checks" tests="5" failures="1" disabled="0" skipped="3" errors="0" time="0.1">
    <testcase name="Passes" file="a.cpp" line="1" status="run" result="completed" time="0" classname="Checks" />
    <testcase name="OnlyWindows" file="a.cpp" line="2" status="run" result="skipped" time="0" classname="Checks">
      <skipped message="a.cpp:3&#x0A;only Windows can show this: Wine&apos;s &quot;links&quot; &lt;are&gt; Unix &amp; so on"><![CDATA[a.cpp:3
only Windows can show this: Wine's "links" <are> Unix & so on]]></skipped>
    </testcase>
    <testcase name="NoReason" file="a.cpp" line="4" status="run" result="skipped" time="0" classname="Checks">
      <skipped message="a.cpp:5&#x0A;"><![CDATA[a.cpp:5
]]></skipped>
    </testcase>
    <testcase name="Elevation" file="a.cpp" line="6" status="run" result="skipped" time="0" classname="Checks">
      <skipped message="a.cpp:7&#x0A;needs elevation"><![CDATA[a.cpp:7
needs elevation]]></skipped>
    </testcase>
    <testcase name="Fails" file="a.cpp" line="8" status="run" result="completed" time="0" classname="Checks">
      <failure message="a.cpp:9&#x0A;boom" type=""><![CDATA[a.cpp:9
boom]]></failure>
    </testcase>
  </testsuite>
</testsuites>
)";

TEST(ProgramReportTest, EverySkippedCaseWithItsReason) {
  const std::optional<suite::ProgramReport> report = suite::ReadProgramReport(kReport);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->skipped, 3u);
  EXPECT_EQ(report->failed_tests, std::vector<std::string>{"Checks.Fails"});
  ASSERT_EQ(report->skipped_cases.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"Checks.OnlyWindows", "only Windows can show this: Wine's \"links\" <are> Unix & so on"},
      {"Checks.NoReason", ""},
      {"Checks.Elevation", "needs elevation"},
  };
  for (size_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(expected[index].first);
    EXPECT_EQ(report->skipped_cases[index].name, expected[index].first);
    EXPECT_EQ(report->skipped_cases[index].reason, expected[index].second);
  }
}

TEST(ProgramReportTest, ReasonsAreCountedByTheTextBeforeTheirFirstColon) {
  const std::pair<const char*, const char*> rows[] = {
      {"only Windows can show this: Wine makes no junctions", "only Windows can show this"},
      {"needs elevation (writes HKEY_LOCAL_MACHINE): why",
       "needs elevation (writes HKEY_LOCAL_MACHINE)"},
      {"a reason without a colon", "a reason without a colon"},
      {"C:\\path: a drive's colon is not the lead's end", "C:\\path"},
  };
  for (const auto& [reason, lead] : rows) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(suite::ReasonLead(reason), lead);
  }
}

TEST(ProgramReportTest, ASkipWithoutAReasonOrWithAForbiddenLeadIsAProblem) {
  const std::optional<suite::ProgramReport> report = suite::ReadProgramReport(kReport);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(suite::SkipProblem(*report, ""), "skipped without a reason: Checks.NoReason");
  EXPECT_EQ(suite::SkipProblem(*report, "only Windows can show this"),
            "skipped without a reason: Checks.NoReason; skipped with \"only Windows can show "
            "this\", which this run must not: Checks.OnlyWindows");
  suite::ProgramReport reasoned = *report;
  reasoned.skipped_cases.erase(reasoned.skipped_cases.begin() + 1);
  EXPECT_EQ(suite::SkipProblem(reasoned, ""), "");
  EXPECT_EQ(suite::SkipProblem(reasoned, "needs elevation"),
            "skipped with \"needs elevation\", which this run must not: Checks.Elevation");
}

TEST(ProgramReportTest, UnescapeKeepsWhatIsNoKnownReference) {
  EXPECT_EQ(suite::UnescapeXml("a &amp; b &#x0A;&#65;&unknown; &#x65E5; & end"),
            "a & b \nA&unknown; &#x65E5; & end");
}

}  // namespace
