// FindPreviousSetup against the real registry of the test prefix: hives, the version check,
// unquoting, lengths and failures.
#include "setup/previous_setup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/platform.h"
#include "testing/product_key.h"
#include "testing/token_elevation.h"

namespace {

// Each test writes registry values, calls FindPreviousSetup and compares the exit code, the
// Windows error and, on success, the path. Table-driven tests repeat this for each row, and the
// row's name goes into the trace of a failure. The product keys are real, shared state: they are
// deleted before and after each test, and again per row where a leftover value could answer for a
// missing one. The fixture also holds a faked token elevation type, so per-user lookups are not
// refused just because the test process is elevated. Tests about elevation replace that type
// around the lookup and put the limited one back afterwards.
class FindPreviousSetupTest : public ::testing::Test {
 protected:
  // The code under test runs as in an unelevated run, whatever this process's token is.
  std::optional<token_elevation::ScopedElevationType> unelevated_{std::in_place,
                                                                  TokenElevationTypeLimited};
  // A key left by an aborted run would satisfy lookups that must fail, so a failed deletion ends
  // the test before its body runs.
  void SetUp() override { ASSERT_TRUE(DeleteProductKeys()); }
  // Expected rather than asserted: the test body has already run, and a key that stays behind is
  // reported as a failure of this test.
  void TearDown() override { EXPECT_TRUE(DeleteProductKeys()); }

  // Marks every unit but the guard so that a missing terminator or a stray write shows.
  static void Poison(BoundedString<260>& path) {
    // Index 259 is the last unit of the buffer that the lookup may write. Index 260 is the guard
    // and is left alone here, so that the tests can check afterwards that it is still zero.
    for (size_t index = 0; index < 260; ++index) path[index] = L'#';
  }
};

// One registered value, the version asked for, and the full outcome expected from the lookup.
struct ValueRow {
  const char* name;
  std::wstring value;  // "UninstallString" under HKCU, 32-bit view
  // Null and empty both switch the version check off, since they are found in every value; the
  // path check still applies.
  const wchar_t* previous_version;
  uint32_t exit_code;
  // The error tells apart failures that share EXIT_PRODUCT_KEY_FAILED: ERROR_BAD_PATHNAME for a
  // value that was read but refused, ERROR_MORE_DATA for one too long to read. A version mismatch
  // carries 0.
  uint32_t windows_error;
  std::wstring path;  // expected on success
};

TEST_F(FindPreviousSetupTest, VersionCheckAndUnquoting) {
  const std::wstring setup = L"C:\\Program Files\\Larkspur\\5.1.2\\setup.exe";
  // The length rows sit on the edges of the 260-unit buffer. "C:\" and 256 letters make 259 units,
  // which fit with the terminator; 260 letters need 261 units and fail while being read, before
  // the version check could accept "xx". The quoted row is 1 + 3 + 254 + 1 = 259 units as stored
  // and 257 once unquoted. Quotes go only when the value both begins and ends with one, so a value
  // with just an opening quote keeps it and then fails the drive letter test.
  const ValueRow rows[] = {
      {"version inside the path", setup, L"5.1.2", 0, 0, setup},
      // The version is found, but a path that is not absolute is refused.
      {"version at the start", L"5.1.2\\setup.exe", L"5.1.2", EXIT_PRODUCT_KEY_FAILED,
       ERROR_BAD_PATHNAME, L""},
      {"version at the very end", L"C:\\setup-5.1.2", L"5.1.2", 0, 0, L"C:\\setup-5.1.2"},
      {"version as leading part of a longer one", L"C:\\L\\5.1.20\\setup.exe", L"5.1.2", 0, 0,
       L"C:\\L\\5.1.20\\setup.exe"},
      {"ASCII case ignored", L"C:\\LARKSPUR\\BETA-7\\SETUP.EXE", L"beta-7", 0, 0,
       L"C:\\LARKSPUR\\BETA-7\\SETUP.EXE"},
      {"other version", setup, L"5.1.3", EXIT_PREVIOUS_SETUP_MISMATCH, 0, L""},
      {"version longer than the value", L"5.1", L"5.1.2", EXIT_PREVIOUS_SETUP_MISMATCH, 0, L""},
      {"letters outside A to Z are not folded", L"C:\\\u00C4\\setup.exe", L"\u00E4",
       EXIT_PREVIOUS_SETUP_MISMATCH, 0, L""},
      {"null previous version accepts any value", setup, nullptr, 0, 0, setup},
      {"empty previous version accepts any value", setup, L"", 0, 0, setup},
      {"null previous version, empty value", L"", nullptr, EXIT_PRODUCT_KEY_FAILED,
       ERROR_BAD_PATHNAME, L""},
      {"empty previous version, empty value", L"", L"", EXIT_PRODUCT_KEY_FAILED, ERROR_BAD_PATHNAME,
       L""},
      {"non-empty previous version, empty value", L"", L"5", EXIT_PREVIOUS_SETUP_MISMATCH, 0, L""},
      {"quoted value loses its quotes", L"\"" + setup + L"\"", L"5.1.2", 0, 0, setup},
      {"the check sees the value with its quotes", L"\"C:\\5\\setup.exe\"", L"\"c:\\5", 0, 0,
       L"C:\\5\\setup.exe"},
      {"two quotes alone", L"\"\"", nullptr, EXIT_PRODUCT_KEY_FAILED, ERROR_BAD_PATHNAME, L""},
      {"one quote alone", L"\"", nullptr, EXIT_PRODUCT_KEY_FAILED, ERROR_BAD_PATHNAME, L""},
      {"opening quote without closing one", L"\"" + setup, L"5.1.2", EXIT_PRODUCT_KEY_FAILED,
       ERROR_BAD_PATHNAME, L""},
      {"closing quote without opening one", setup + L"\"", L"5.1.2", 0, 0, setup + L"\""},
      {"quoted path followed by arguments", L"\"" + setup + L"\" --uninstall", L"5.1.2",
       EXIT_PRODUCT_KEY_FAILED, ERROR_BAD_PATHNAME, L""},
      {"only one pair of quotes goes", L"\"C:\\a\"\"", nullptr, 0, 0, L"C:\\a\""},
      {"259 characters", L"C:\\" + std::wstring(256, L'x'), L"xx", 0, 0,
       L"C:\\" + std::wstring(256, L'x')},
      {"260 characters", std::wstring(260, L'x'), L"xx", EXIT_PRODUCT_KEY_FAILED, ERROR_MORE_DATA,
       L""},
      {"quoted 259 characters", L"\"C:\\" + std::wstring(254, L'q') + L"\"", nullptr, 0, 0,
       L"C:\\" + std::wstring(254, L'q')},
  };
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row overwrites the value of the row before, so no deletion is needed between rows.
    ASSERT_EQ(SetProductValue(HKEY_CURRENT_USER, KEY_WOW64_32KEY, row.value), ERROR_SUCCESS);
    BoundedString<260> path;
    Poison(path);
    // Plants a recognisable last error. The lookup must report the codes that the registry reads
    // return, or 0 for a mismatch, so this value must not turn up in the outcome.
    SetLastError(0xDEADBEEF);
    // The version is searched before the quotes are stripped. That is why the version "\"c:\\5",
    // with its leading quote, is found in the quoted value although the returned path no longer
    // contains that quote.
    const RunOutcome outcome = FindPreviousSetup(false, row.previous_version, kProductKey, path);
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.windows_error, row.windows_error);
    // After a failure the path is undefined, so the empty path in the failing rows is a
    // placeholder and is not compared.
    if (row.exit_code == 0) EXPECT_EQ(std::wstring(path.Data()), row.path);
    // Checked for failing rows too, because a value that is too long or refused must not write
    // past the buffer either.
    EXPECT_EQ(path[260], L'\0') << "guard unit";
  }
}

// The previous version's setup is started by its registered path alone: a path that the current
// directory or drive could complete, or whose "." and ".." components would move it elsewhere,
// is refused like a value that cannot be read.
TEST_F(FindPreviousSetupTest, ThePathMustBeAbsolute) {
  struct Row {
    const char* name;
    std::wstring value;
    bool accepted;
  };
  // The component scan starts at index 3, behind the drive, colon and separator. In
  // "C:\Larkspur\..\setup.exe" it passes the 8 units of "Larkspur", then meets a component of
  // exactly two dots and refuses. "..setup.exe" has 11 units, so its leading dots do no harm. For
  // "C:\" the scan ends at once and the root is accepted. UNC and device paths already fail at the
  // first unit, which is a backslash and not a letter.
  const Row rows[] = {
      {"drive letter and root", L"C:\\Larkspur\\setup.exe", true},
      {"lower-case drive letter, forward slashes", L"d:/Larkspur/setup.exe", true},
      {"quoted", L"\"C:\\Larkspur\\setup.exe\"", true},
      {"names that begin with dots", L"C:\\.Larkspur\\..setup.exe", true},
      {"the root alone", L"C:\\", true},
      {"relative", L"setup.exe", false},
      {"relative with a folder", L"Larkspur\\setup.exe", false},
      {"root-relative", L"\\Larkspur\\setup.exe", false},
      {"drive-relative", L"C:setup.exe", false},
      {"drive letter alone", L"C:", false},
      {"UNC", L"\\\\server\\share\\setup.exe", false},
      {"device path", L"\\\\?\\C:\\setup.exe", false},
      {"digit for a drive", L"1:\\setup.exe", false},
      {"\".\" component", L"C:\\Larkspur\\.\\setup.exe", false},
      {"\"..\" component", L"C:\\Larkspur\\..\\setup.exe", false},
      {"\"..\" between forward slashes", L"C:/Larkspur/../setup.exe", false},
      {"\"..\" at the end", L"C:\\Larkspur\\..", false},
      {"\".\" right after the root", L"C:\\.\\setup.exe", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(SetProductValue(HKEY_CURRENT_USER, KEY_WOW64_32KEY, row.value), ERROR_SUCCESS);
    BoundedString<260> path;
    // With a null version every value passes the version check, which leaves the form of the path
    // as the only thing that decides.
    const RunOutcome outcome = FindPreviousSetup(false, nullptr, kProductKey, path);
    EXPECT_EQ(outcome.exit_code, row.accepted ? 0u : EXIT_PRODUCT_KEY_FAILED);
    // The exit code alone would also fit a value that could not be read; ERROR_BAD_PATHNAME shows
    // that the value was read and then refused for its form.
    EXPECT_EQ(outcome.windows_error, row.accepted ? 0u : ERROR_BAD_PATHNAME);
  }
}

TEST_F(FindPreviousSetupTest, ValueOfAnotherTypeIsRefused) {
  // The path itself would be accepted, so only the type REG_EXPAND_SZ can cause the refusal.
  ASSERT_EQ(SetProductValue(HKEY_CURRENT_USER, KEY_WOW64_32KEY, L"C:\\s.exe", REG_EXPAND_SZ),
            ERROR_SUCCESS);
  BoundedString<260> path;
  const RunOutcome outcome = FindPreviousSetup(false, nullptr, kProductKey, path);
  EXPECT_EQ(outcome.exit_code, EXIT_PRODUCT_KEY_FAILED);
  EXPECT_EQ(outcome.windows_error, static_cast<uint32_t>(ERROR_NOT_SUPPORTED));
}

// A missing key fails when it is opened and a missing value when it is read, yet both give the
// same outcome. SetUp has deleted the keys, so the first lookup needs no preparation.
TEST_F(FindPreviousSetupTest, MissingKeyOrValue) {
  BoundedString<260> path;
  RunOutcome outcome = FindPreviousSetup(false, nullptr, kProductKey, path);
  EXPECT_EQ(outcome.exit_code, EXIT_PRODUCT_KEY_FAILED) << "no key";
  EXPECT_EQ(outcome.windows_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

  // The key now opens, which moves the failure on to reading the value.
  ASSERT_EQ(CreateEmptyKey(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_32KEY), ERROR_SUCCESS);
  outcome = FindPreviousSetup(false, nullptr, kProductKey, path);
  EXPECT_EQ(outcome.exit_code, EXIT_PRODUCT_KEY_FAILED) << "key without the value";
  EXPECT_EQ(outcome.windows_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

// Says which hives hold a value and which one is asked. There is no field for the Windows error,
// because the failing rows all fail for the same reason: nothing is registered in the hive asked.
struct HiveRow {
  const char* name;
  bool user_value;
  bool machine_value;
  bool system_level;
  uint32_t exit_code;
  std::wstring path;
};

TEST_F(FindPreviousSetupTest, SystemLevelChoosesTheHive) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  ASSERT_TRUE(DeleteProductKeys());
  // Both paths contain "5.0", so the version check passes for either, and the returned path shows
  // which hive was read.
  const std::wstring user_setup = L"C:\\Users\\u\\Larkspur\\5.0\\setup.exe";
  const std::wstring machine_setup = L"C:\\Program Files (x86)\\Larkspur\\5.0\\setup.exe";
  const HiveRow rows[] = {
      {"per-user value, per-user lookup", true, false, false, 0, user_setup},
      {"per-user value only, per-machine lookup", true, false, true, EXIT_PRODUCT_KEY_FAILED, L""},
      {"per-machine value, per-machine lookup", false, true, true, 0, machine_setup},
      {"per-machine value only, per-user lookup", false, true, false, EXIT_PRODUCT_KEY_FAILED, L""},
      {"both values, per-user lookup", true, true, false, 0, user_setup},
      {"both values, per-machine lookup", true, true, true, 0, machine_setup},
  };
  for (const HiveRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, the user value of the first row would still be there for the row that has a
    // machine value only, and its per-user lookup would succeed instead of failing.
    ASSERT_TRUE(DeleteProductKeys());
    if (row.user_value) {
      ASSERT_EQ(SetProductValue(HKEY_CURRENT_USER, KEY_WOW64_32KEY, user_setup), ERROR_SUCCESS);
    }
    if (row.machine_value) {
      ASSERT_EQ(SetProductValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, machine_setup), ERROR_SUCCESS);
    }
    BoundedString<260> path;
    const RunOutcome outcome = FindPreviousSetup(row.system_level, L"5.0", kProductKey, path);
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    if (row.exit_code == 0) {
      EXPECT_EQ(outcome.windows_error, 0u);
      EXPECT_EQ(std::wstring(path.Data()), row.path);
    } else {
      // The other hive may hold a usable value, but the lookup does not turn to it: the missing
      // key is reported as it is.
      EXPECT_EQ(outcome.windows_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    }
  }
}

// Windows keeps separate 32-bit and 64-bit views of HKEY_LOCAL_MACHINE\Software, so a value
// written to one is not seen through the other. The folder names "64" and "32" tell which one was
// read.
TEST_F(FindPreviousSetupTest, MachineLookupReadsThe32BitView) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  ASSERT_TRUE(DeleteProductKeys());
  ASSERT_EQ(SetProductValue(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"C:\\64\\setup.exe"),
            ERROR_SUCCESS);
  BoundedString<260> path;
  RunOutcome outcome = FindPreviousSetup(true, nullptr, kProductKey, path);
  EXPECT_EQ(outcome.exit_code, EXIT_PRODUCT_KEY_FAILED) << "a value in the 64-bit view only";
  EXPECT_EQ(outcome.windows_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

  ASSERT_EQ(SetProductValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"C:\\32\\setup.exe"),
            ERROR_SUCCESS);
  // Both views hold a value now, and the 32-bit one must win.
  outcome = FindPreviousSetup(true, nullptr, kProductKey, path);
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(std::wstring(path.Data()), L"C:\\32\\setup.exe");
}

// An image's own product key is read by the same rules as the default one: the hive that
// system_level chooses, its 32-bit view, no per-user lookup in an elevated run, and no falling
// back to "Software\Larkspur". A malformed one (null) reads nothing: 110 with ERROR_BADKEY.
TEST_F(FindPreviousSetupTest, VendorProductKeyIsReadByTheSameRules) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  const std::wstring vendor_setup = L"C:\\Vendor\\5.0\\setup.exe";
  // It also contains "5.0", so a lookup that fell back to the default key would pass the version
  // check and succeed, which the failing rows and the path comparison would both reveal.
  const std::wstring larkspur_setup = L"C:\\Larkspur\\5.0\\setup.exe";
  struct Row {
    const char* name;
    HKEY root;    // where the vendor's value is written
    REGSAM view;  // and in which view
    const wchar_t* product_key;
    bool system_level;
    // The elevation type that the lookup is made to see. For a null key it makes no difference:
    // the key is checked before the elevation, so the elevated row also expects ERROR_BADKEY.
    TOKEN_ELEVATION_TYPE elevation;
    uint32_t exit_code;
    uint32_t windows_error;
  };
  const Row rows[] = {
      {"per user", HKEY_CURRENT_USER, KEY_WOW64_32KEY, kVendorProductKey, false,
       TokenElevationTypeLimited, 0, 0},
      {"per machine", HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kVendorProductKey, true,
       TokenElevationTypeLimited, 0, 0},
      {"per machine, 64-bit view only", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kVendorProductKey,
       true, TokenElevationTypeLimited, EXIT_PRODUCT_KEY_FAILED, ERROR_FILE_NOT_FOUND},
      {"per machine, registered per user only", HKEY_CURRENT_USER, KEY_WOW64_32KEY,
       kVendorProductKey, true, TokenElevationTypeLimited, EXIT_PRODUCT_KEY_FAILED,
       ERROR_FILE_NOT_FOUND},
      {"elevated, per user", HKEY_CURRENT_USER, KEY_WOW64_32KEY, kVendorProductKey, false,
       TokenElevationTypeFull, EXIT_PRODUCT_KEY_FAILED, ERROR_BAD_TOKEN_TYPE},
      {"elevated, per machine", HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kVendorProductKey, true,
       TokenElevationTypeFull, 0, 0},
      {"malformed key, per user", HKEY_CURRENT_USER, KEY_WOW64_32KEY, nullptr, false,
       TokenElevationTypeLimited, EXIT_PRODUCT_KEY_FAILED, ERROR_BADKEY},
      {"malformed key, elevated", HKEY_CURRENT_USER, KEY_WOW64_32KEY, nullptr, false,
       TokenElevationTypeFull, EXIT_PRODUCT_KEY_FAILED, ERROR_BADKEY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows depend on the vendor's key being gone as well: the row for the 64-bit view only
    // would otherwise find the 32-bit value that the row before it wrote.
    ASSERT_TRUE(DeleteProductKeys());
    ASSERT_EQ(SetProductValue(row.root, row.view, vendor_setup, REG_SZ, L"UninstallString",
                              kVendorProductKey),
              ERROR_SUCCESS);
    // The default key holds a setup in both hives: a lookup that falls back to it shows.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      ASSERT_EQ(SetProductValue(root, KEY_WOW64_32KEY, larkspur_setup), ERROR_SUCCESS);
    }
    unelevated_.reset();
    // The row's type is in force for the lookup alone; the registry writes above run under the
    // fixture's limited type.
    unelevated_.emplace(row.elevation);
    BoundedString<260> path;
    Poison(path);
    const RunOutcome outcome = FindPreviousSetup(row.system_level, L"5.0", row.product_key, path);
    unelevated_.reset();
    unelevated_.emplace(TokenElevationTypeLimited);
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.windows_error, row.windows_error);
    if (row.exit_code == 0) EXPECT_EQ(std::wstring(path.Data()), vendor_setup);
  }
}

// A run elevated through UAC never takes the previous setup from HKEY_CURRENT_USER, which the
// user's unelevated programs may write: 110 with ERROR_BAD_TOKEN_TYPE, and the per-user value is
// not read. The per-machine lookup, an unelevated run and a run whose user is not split (as
// LocalSystem) are unchanged. The last row is this process's own token: Wine starts every
// process with the full token of a split user (TokenElevationTypeFull).
TEST_F(FindPreviousSetupTest, ElevatedRunNeverUsesThePerUserValue) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  const std::wstring user_setup = L"C:\\Users\\u\\Larkspur\\5.0\\setup.exe";
  const std::wstring machine_setup = L"C:\\Program Files (x86)\\Larkspur\\5.0\\setup.exe";
  struct Row {
    const char* name;
    std::optional<TOKEN_ELEVATION_TYPE> type;  // none: the token as it is
    bool system_level;
    uint32_t exit_code;
    uint32_t windows_error;
    std::wstring path;
  };
  unelevated_.reset();  // the fixture's faked type would answer the test's own query too
  // Must be asked while no type is faked, since the answer decides what the last row expects: a
  // refusal for a full token, the per-user path for any other.
  const bool own_full = token_elevation::OwnType() == TokenElevationTypeFull;
  const Row rows[] = {
      {"elevated, per-user lookup", TokenElevationTypeFull, false, EXIT_PRODUCT_KEY_FAILED,
       ERROR_BAD_TOKEN_TYPE, L""},
      {"elevated, per-machine lookup", TokenElevationTypeFull, true, 0, 0, machine_setup},
      {"unelevated, per-user lookup", TokenElevationTypeLimited, false, 0, 0, user_setup},
      {"not split (LocalSystem), per-user lookup", TokenElevationTypeDefault, false, 0, 0,
       user_setup},
      {"this process's token, per-user lookup", std::nullopt, false,
       own_full ? EXIT_PRODUCT_KEY_FAILED : 0, own_full ? ERROR_BAD_TOKEN_TYPE : 0u,
       own_full ? L"" : user_setup},
  };
  ASSERT_EQ(SetProductValue(HKEY_CURRENT_USER, KEY_WOW64_32KEY, user_setup), ERROR_SUCCESS);
  // Both hives hold a usable setup, so the refused per-user lookup also proves that it does not
  // fall back to the machine's value. The lookups only read, so the values are written once for
  // all rows.
  ASSERT_EQ(SetProductValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, machine_setup), ERROR_SUCCESS);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Needed for the row without a type: the limited type put back after the previous row would
    // otherwise hide the process's own token.
    unelevated_.reset();
    if (row.type) {
      unelevated_.emplace(*row.type);
      // If the faked type were not in place, the row would run with the process's own token and
      // could pass or fail for the wrong reason.
      ASSERT_TRUE(unelevated_->IsInstalled());
    }
    BoundedString<260> path;
    Poison(path);
    const RunOutcome outcome = FindPreviousSetup(row.system_level, L"5.0", kProductKey, path);
    // Puts the fixture's usual type back, also after the row that ran without one.
    unelevated_.emplace(TokenElevationTypeLimited);
    EXPECT_EQ(outcome.exit_code, row.exit_code);
    EXPECT_EQ(outcome.windows_error, row.windows_error);
    if (row.exit_code == 0) EXPECT_EQ(std::wstring(path.Data()), row.path);
  }
}

}  // namespace
