// AppendOwnArguments and BuildCommandLine on bounded command lines, without child processes.
#include "setup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bounded_text.h"

namespace {

// Drives AppendOwnArguments and BuildCommandLine and compares the whole text left in a
// BoundedString<1040>, so that a wrong cut, a lost blank or a half-copied argument shows. One
// table varies where the program name ends, a second varies how much room the buffer has left
// around the limit. Each table row starts from a fresh buffer filled with known text, makes one
// call and compares with a std::wstring built apart from it. BuildCommandLine is instead called
// three times on one buffer, as it has to clear what an earlier call left.
constexpr size_t kMaxUnits = 1039;  // a BoundedString<1040> holds at most 1039 units of text

struct AppendRow {
  const char* name;
  std::wstring before;  // the command line under construction
  std::wstring raw;     // the process command line
  std::wstring after;   // the command line afterwards
};

// Rows for the cut behind the program name. An unquoted name ends at the first blank even inside
// quotes: C:\b"x y"\boot.exe z is cut behind the x, so y"\boot.exe z is carried with the space
// before it.
std::vector<AppendRow> AppendRows() {
  // Ends in a closing quote without a space, so any blank found behind it in a result came from
  // the append.
  const std::wstring head = L"\"C:\\w\\setup.exe\" --install-archive=\"C:\\w\\a.7z\"";
  return {
      {"empty raw command line", head, L"", head},
      {"quoted program name alone", head, L"\"C:\\b\\boot.exe\"", head},
      {"unquoted program name alone", head, L"boot.exe", head},
      {"quoted program name, then arguments", head, L"\"C:\\my dir\\boot.exe\" --x \"a b\"",
       head + L" --x \"a b\""},
      {"quoted program name directly followed by text gets one space", head,
       L"\"C:\\b\\boot.exe\"--x", head + L" --x"},
      {"quoted program name without closing quote carries nothing", head,
       L"\"C:\\b\\boot.exe --x y", head},
      {"program name of one quote", head, L"\"", head},
      {"empty quoted program name, then arguments", head, L"\"\" a", head + L" a"},
      {"unquoted program name, then TAB", head, L"boot.exe\t--x", head + L"\t--x"},
      {"several spaces are all kept", head, L"boot.exe   a  b  ", head + L"   a  b  "},
      {"a trailing space alone is carried", head, L"boot.exe ", head + L" "},
      {"a line feed does not end an unquoted name", head, L"bo\not.exe a", head + L" a"},
      {"other control characters do not end it either", head, L"bo\x01\x0B\x0D.exe\tb",
       head + L"\tb"},
      {"a quote inside an unquoted name is part of it", head, L"C:\\b\"x y\"\\boot.exe z",
       head + L" y\"\\boot.exe z"},
      {"--system-level and every other argument are carried over", head,
       L"boot.exe --system-level --cleanup /q", head + L" --system-level --cleanup /q"},
      {"appends to an empty command line too", L"", L"boot.exe a", L" a"},
  };
}

TEST(AppendOwnArgumentsTest, CarriesWhatFollowsTheProgramName) {
  for (const AppendRow& row : AppendRows()) {
    SCOPED_TRACE(row.name);
    BoundedString<1040> command_line;
    ASSERT_TRUE(Fill(command_line, row.before));
    EXPECT_TRUE(AppendOwnArguments(command_line, row.raw.c_str())) << "everything fits";
    EXPECT_EQ(std::wstring(command_line.Data()), row.after);
    EXPECT_EQ(command_line[1040], L'\0');
  }
}

TEST(AppendOwnArgumentsTest, NullRawCommandLineAppendsNothing) {
  BoundedString<1040> command_line;
  ASSERT_TRUE(Fill(command_line, L"\"s.exe\""));
  EXPECT_TRUE(AppendOwnArguments(command_line, nullptr));
  EXPECT_EQ(std::wstring(command_line.Data()), L"\"s.exe\"");
}

// What a call leaves behind the old text. kSpaceOnly arises when the space set behind a closing
// quote still fits but the arguments after it do not.
enum class Kept { kAll, kNothing, kSpaceOnly };

struct FitRow {
  const char* name;
  size_t before_units;     // length of the command line before the append
  std::wstring program;    // the program name at the head of raw
  std::wstring separator;  // what follows it: a space, a TAB, or nothing (text right behind)
  size_t text_units;       // letters after the separator
  Kept kept;
};

// Arguments fit exactly when the command line's length plus theirs is at most 1039 units; when
// they do not, the append says so, they are dropped whole, and only the space inserted behind a
// closing quote stays.
TEST(AppendOwnArgumentsTest, ArgumentsThatDoNotFitAreDroppedWholeAndReported) {
  const FitRow rows[] = {
      {"space, ends exactly at 1039 units", 1000, L"boot.exe", L" ", 38, Kept::kAll},
      {"space, one unit over", 1001, L"boot.exe", L" ", 38, Kept::kNothing},
      {"quoted, TAB, ends exactly at 1039 units", 539, L"\"boot.exe\"", L"\t", 499, Kept::kAll},
      {"quoted, TAB, one unit over", 540, L"\"boot.exe\"", L"\t", 499, Kept::kNothing},
      {"arguments alone longer than 1039 units", 0, L"boot.exe", L" ", 1039, Kept::kNothing},
      {"behind a quote, inserted space and text end at 1039", 1000, L"\"boot.exe\"", L"", 38,
       Kept::kAll},
      {"behind a quote, text one unit over keeps the space", 1001, L"\"boot.exe\"", L"", 38,
       Kept::kSpaceOnly},
      {"behind a quote, no room even for the space", 1039, L"\"boot.exe\"", L"", 1, Kept::kNothing},
  };
  for (const FitRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring text(row.text_units, L'x');
    const std::wstring before(row.before_units, L'b');
    BoundedString<1040> command_line;
    ASSERT_TRUE(Fill(command_line, before));
    const bool fitted =
        AppendOwnArguments(command_line, (row.program + row.separator + text).c_str());
    EXPECT_EQ(fitted, row.kept == Kept::kAll);
    const std::wstring inserted = row.separator.empty() ? L" " : L"";
    std::wstring expected = before;
    if (row.kept == Kept::kAll) expected += inserted + row.separator + text;
    if (row.kept == Kept::kSpaceOnly) expected += L" ";
    EXPECT_EQ(std::wstring(command_line.Data()), expected);
    EXPECT_LE(expected.size(), kMaxUnits);
    EXPECT_EQ(command_line[1040], L'\0');
  }
}

TEST(BuildCommandLineTest, CopiesThenAppendsAndStopsAtThePieceThatDoesNotFit) {
  BoundedString<1040> command_line;
  // Old text that must be gone after the first build; a build that merely appended would keep it
  // in front.
  ASSERT_TRUE(Fill(command_line, L"stale text"));
  const wchar_t* const pieces[] = {L"\"", L"a b", L"\""};
  EXPECT_TRUE(BuildCommandLine(command_line, pieces, 3));
  EXPECT_EQ(std::wstring(command_line.Data()), L"\"a b\"");

  const std::wstring long_piece(kMaxUnits - 5, L'y');  // "a b" plus two quotes leave 1034
  const wchar_t* const exact[] = {L"\"a b\"", long_piece.c_str()};
  EXPECT_TRUE(BuildCommandLine(command_line, exact, 2));
  EXPECT_EQ(command_line.Length(), kMaxUnits);

  // The first two pieces fill all 1039 units, so "z" is the piece that fails. The text must then
  // equal those two pieces: nothing is rolled back, and "w" is not reached.
  const wchar_t* const over[] = {L"\"a b\"", long_piece.c_str(), L"z", L"w"};
  EXPECT_FALSE(BuildCommandLine(command_line, over, 4));
  EXPECT_EQ(std::wstring(command_line.Data()), L"\"a b\"" + long_piece);
}

}  // namespace
