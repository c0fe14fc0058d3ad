// Tests of ScanSwitches on raw command lines, with "OrreryUpdateIsMachine" set in this
// process's own environment.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "settings/installer_settings.h"

namespace {

// Feeds raw command lines and values of one environment variable to ScanSwitches and checks the
// record it fills. The table tests run row after row on one shared record and release it after
// each row, so that no row sees the flags of the one before. The remaining tests leave the release
// to the fixture and look at the split arguments, at flags set beforehand, at a repeated scan and
// at an empty command line. The variable belongs to the whole process, so the fixture removes it
// before and after each test.
constexpr wchar_t kMachineVariable[] = L"OrreryUpdateIsMachine";

class SwitchesTest : public ::testing::Test {
 protected:
  // A null value removes the variable. The result is ignored, since the call can fail merely
  // because there was nothing to remove.
  void SetUp() override { SetEnvironmentVariableW(kMachineVariable, nullptr); }
  // Runs after a failed ASSERT too, so a vector from a row that stopped halfway is still released.
  // After a completed table test the record has already been released by its last row, so
  // releasing it again must do no harm.
  void TearDown() override {
    ReleaseInstallerSettings(settings_);
    SetEnvironmentVariableW(kMachineVariable, nullptr);
  }

  // GoogleTest builds a new fixture object for each test, so flags carry over only between scans
  // within one test.
  InstallerSettings settings_;
};

struct SwitchCase {
  const char* name;
  const wchar_t* command_line;
  // Counts the program at index 0 as well, so "setup.exe --cleanup" gives 2.
  int32_t argument_count;
  bool system_level;
  bool unsupported_mode;
};

// An argument matches when it equals a switch in full, ignoring case. "--system-level=1" and the
// quoted "--system-level x" each arrive as one argument that differs from the switch, so the count
// is 2 and the flag stays false. In "--system-level x" the switch stands at index 0, the program's
// place, and is not compared.
const SwitchCase kSwitchCases[] = {
    {"program_alone", L"setup.exe", 1, false, false},
    {"quoted_program_alone", L"\"C:\\dir with space\\setup.exe\"", 1, false, false},
    {"system_level", L"setup.exe --system-level", 2, true, false},
    {"system_level_upper_case", L"setup.exe --SYSTEM-LEVEL", 2, true, false},
    {"system_level_mixed_case", L"setup.exe --System-Level", 2, true, false},
    {"system_level_quoted", L"setup.exe \"--system-level\"", 2, true, false},
    {"system_level_between_others", L"setup.exe a --system-level b", 4, true, false},
    {"system_level_twice", L"setup.exe --system-level --system-level", 3, true, false},
    {"system_level_as_program", L"--system-level", 1, false, false},
    {"system_level_as_program_with_argument", L"--system-level x", 2, false, false},
    {"system_level_with_value", L"setup.exe --system-level=1", 2, false, false},
    {"system_level_single_dash", L"setup.exe -system-level", 2, false, false},
    {"system_level_slash", L"setup.exe /system-level", 2, false, false},
    {"system_level_longer", L"setup.exe --system-levels", 2, false, false},
    {"system_level_shorter", L"setup.exe --system-leve", 2, false, false},
    {"system_level_inside_an_argument", L"setup.exe \"--system-level x\"", 2, false, false},
    {"cleanup", L"setup.exe --cleanup", 2, false, true},
    {"cleanup_upper_case", L"setup.exe --CLEANUP", 2, false, true},
    {"sorrel_frame", L"setup.exe --sorrel-frame", 2, false, true},
    {"sorrel_frame_mixed_case", L"setup.exe --Sorrel-Frame", 2, false, true},
    {"cleanup_and_sorrel_frame", L"setup.exe --cleanup --sorrel-frame", 3, false, true},
    {"cleanup_as_program", L"--cleanup", 1, false, false},
    {"cleanup_with_value", L"setup.exe --cleanup=0", 2, false, false},
    {"all_three", L"setup.exe --sorrel-frame x --system-level --cleanup", 5, true, true},
};

TEST_F(SwitchesTest, SwitchesAreComparedWholeFromIndexOne) {
  for (const SwitchCase& row : kSwitchCases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(ScanSwitches(settings_, row.command_line));
    EXPECT_EQ(row.command_line, settings_.command_line);
    EXPECT_NE(nullptr, settings_.argument_vector);
    EXPECT_EQ(row.argument_count, settings_.argument_count);
    EXPECT_EQ(row.system_level, settings_.system_level);
    EXPECT_EQ(row.unsupported_mode, settings_.unsupported_mode);
    // Neither the resource nor the registry is read here.
    EXPECT_TRUE(settings_.cleanup_enabled);
    EXPECT_EQ(nullptr, settings_.previous_version);
    // Needed between rows: a scan never clears a flag, so without this the true from
    // "system_level_twice" would still be there in "system_level_as_program", which expects false.
    ReleaseInstallerSettings(settings_);
  }
}

// The split itself is CommandLineToArgvW's: the vector holds the arguments as it makes them.
TEST_F(SwitchesTest, VectorHoldsTheSplitArguments) {
  ASSERT_TRUE(ScanSwitches(settings_, L"\"C:\\a b\\setup.exe\" --cleanup \"x y\""));
  // Stops the test on a wrong count, before the indexes 0 to 2 below could reach past the
  // arguments.
  ASSERT_EQ(3, settings_.argument_count);
  // The std::wstring on the left makes this a comparison of text; two plain pointers would be
  // compared by address.
  EXPECT_EQ(std::wstring(L"C:\\a b\\setup.exe"), settings_.argument_vector[0]);
  EXPECT_EQ(std::wstring(L"--cleanup"), settings_.argument_vector[1]);
  EXPECT_EQ(std::wstring(L"x y"), settings_.argument_vector[2]);
}

struct EnvironmentCase {
  const char* name;
  const wchar_t* value;  // null: the variable is not set
  bool system_level;
};

// Only the exact text "1" counts: "11", " 1" and "1 " all give false, so neither a prefix nor a
// trimmed match would pass.
const EnvironmentCase kEnvironmentCases[] = {
    {"missing", nullptr, false}, {"one", L"1", true},       {"zero", L"0", false},
    {"two", L"2", false},        {"one_one", L"11", false}, {"space_one", L" 1", false},
    {"one_space", L"1 ", false}, {"empty", L"", false},     {"word", L"true", false},
};

TEST_F(SwitchesTest, EnvironmentVariableAloneMeansPerMachineOnlyForOne) {
  for (const EnvironmentCase& row : kEnvironmentCases) {
    SCOPED_TRACE(row.name);
    // In the "missing" row the call removes a variable that may not exist and may return false, so
    // its result counts only for rows that have a value.
    ASSERT_TRUE(SetEnvironmentVariableW(kMachineVariable, row.value) || row.value == nullptr);
    ASSERT_TRUE(ScanSwitches(settings_, L"setup.exe"));
    EXPECT_EQ(row.system_level, settings_.system_level);
    EXPECT_FALSE(settings_.unsupported_mode);
    ReleaseInstallerSettings(settings_);
  }
}

// The switch wins whatever the variable says; the variable can only add, never take away.
TEST_F(SwitchesTest, SwitchMakesItPerMachineWhateverTheVariable) {
  // Reuses the table for its values only; the expected system_level of each row does not apply
  // here.
  for (const EnvironmentCase& row : kEnvironmentCases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(SetEnvironmentVariableW(kMachineVariable, row.value) || row.value == nullptr);
    ASSERT_TRUE(ScanSwitches(settings_, L"setup.exe --system-level"));
    EXPECT_TRUE(settings_.system_level);
    ReleaseInstallerSettings(settings_);
  }
}

// Nothing clears a flag that is already set: not a command line without switches, not the
// variable's absence.
TEST_F(SwitchesTest, FlagsAlreadySetStaySet) {
  // Set by hand, with the variable already removed by SetUp, so nothing in the scan below could
  // turn either flag on itself.
  settings_.system_level = true;
  settings_.unsupported_mode = true;
  ASSERT_TRUE(ScanSwitches(settings_, L"setup.exe other"));
  EXPECT_TRUE(settings_.system_level);
  EXPECT_TRUE(settings_.unsupported_mode);
}

// A vector left by an earlier split is replaced; the record keeps only the newest one.
TEST_F(SwitchesTest, SecondScanReplacesTheVector) {
  // Splits into three arguments and the next line into two, so the count below shows which vector
  // the record holds.
  ASSERT_TRUE(ScanSwitches(settings_, L"first.exe a b"));
  ASSERT_TRUE(ScanSwitches(settings_, L"second.exe --cleanup"));
  EXPECT_EQ(2, settings_.argument_count);
  EXPECT_EQ(std::wstring(L"second.exe"), settings_.argument_vector[0]);
  EXPECT_TRUE(settings_.unsupported_mode);
}

// An empty command line splits into the program's own path alone.
TEST_F(SwitchesTest, EmptyCommandLine) {
  // With no switch to find, system_level can come only from the variable, which shows that it is
  // still consulted for an empty command line.
  SetEnvironmentVariableW(kMachineVariable, L"1");
  ASSERT_TRUE(ScanSwitches(settings_, L""));
  EXPECT_EQ(1, settings_.argument_count);
  EXPECT_TRUE(settings_.system_level);
  EXPECT_FALSE(settings_.unsupported_mode);
}

}  // namespace
