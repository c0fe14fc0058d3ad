// Tests of ReadInstallerSettings and ReleaseInstallerSettings: the embedded previous version
// from resource modules built beside this program, the per-user cleanup value on the real
// registry, and the switches and environment of this process.
#include "settings/installer_settings.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <windows.h>

#include <string>

#include "testing/platform.h"
#include "testing/product_key.h"
#include "testing/program_directory.h"
#include "testing/resource_module.h"
#include "testing/token_elevation.h"

namespace {

constexpr wchar_t kCleanupValue[] = L"SorrelInstallerCleanup";
constexpr wchar_t kMachineVariable[] = L"OrreryUpdateIsMachine";

// One of the resource-only modules built from tests/rcdata, by its shape's name.
std::wstring RcdataModule(const char* shape) {
  const std::string narrow_shape(shape);
  return BesideProgram(L"settings_rcdata_" +
                       std::wstring(narrow_shape.begin(), narrow_shape.end()) + L".dll");
}

class InstallerSettingsTest : public ProductKeyTest {
 protected:
  void SetUp() override {
    ProductKeyTest::SetUp();
    SetEnvironmentVariableW(kMachineVariable, nullptr);
  }
  void TearDown() override {
    ReleaseInstallerSettings(settings_);
    SetEnvironmentVariableW(kMachineVariable, nullptr);
    ProductKeyTest::TearDown();
  }

  // This program's own image has no resources at all.
  static HMODULE ModuleWithoutResources() { return GetModuleHandleW(nullptr); }

  // The per-user cleanup value is read only in a run that is not elevated through UAC, as a
  // user's own programs are; Wine starts this test elevated.
  token_elevation::ScopedElevationType unelevated_{TokenElevationTypeLimited};
  InstallerSettings settings_;
};

void ExpectDefaults(const InstallerSettings& settings) {
  EXPECT_EQ(nullptr, settings.argument_vector);
  EXPECT_EQ(nullptr, settings.command_line);
  EXPECT_EQ(0, settings.argument_count);
  EXPECT_FALSE(settings.system_level);
  EXPECT_FALSE(settings.unsupported_mode);
  EXPECT_TRUE(settings.cleanup_enabled);
  EXPECT_EQ(nullptr, settings.previous_version);
  ASSERT_NE(nullptr, settings.product_key);
  EXPECT_EQ(std::wstring(kProductKey), settings.product_key);
}

TEST_F(InstallerSettingsTest, ConstructionGivesTheDefaults) { ExpectDefaults(settings_); }

// One resource module's shape and the text a settings field should then hold (null: none).
struct TextCase {
  const char* shape;
  const wchar_t* text;
};

const TextCase kVersionCases[] = {
    {"version_terminated", L"1.2.3"},
    {"version_inner_zero", L"1.2"},
    {"single_zero_unit", L""},
    {"empty", nullptr},
    {"one_byte", nullptr},
    {"odd_size", nullptr},
    {"no_terminator", nullptr},
    {"last_byte_zero", nullptr},
    {"next_to_last_byte_zero", nullptr},
    {"other_name", nullptr},
    {"other_type", nullptr},
};

// RCDATA 2 is the key for the previous version's setup when it is one well-formed key path with
// its terminator; any other RCDATA 2 is refused (null), and a module without one keeps the
// default key.
const TextCase kProductKeyCases[] = {
    {"key_vendor", L"Software\\Vendor Inc\\Product 4"},
    {"key_empty_name", nullptr},
    {"key_no_terminator", nullptr},
    {"key_inner_zero", nullptr},
    {"key_no_bytes", nullptr},
    {"key_single_zero_unit", nullptr},
    {"key_odd_size", nullptr},
    {"version_terminated", kProductKey},
};

// Reads the settings from each case's module and compares the field with the case's text.
template <size_t CaseCount>
void ExpectTextFromEachModule(const TextCase (&cases)[CaseCount],
                              const wchar_t* InstallerSettings::* field,
                              InstallerSettings& settings) {
  for (const TextCase& row : cases) {
    SCOPED_TRACE(row.shape);
    ResourceModule module(RcdataModule(row.shape));
    ASSERT_NE(nullptr, module.Get());
    ASSERT_TRUE(ReadInstallerSettings(settings, module.Get()));
    if (row.text == nullptr) {
      EXPECT_EQ(nullptr, settings.*field);
    } else {
      ASSERT_NE(nullptr, settings.*field);
      EXPECT_EQ(std::wstring(row.text), settings.*field);
    }
    ReleaseInstallerSettings(settings);
  }
}

TEST_F(InstallerSettingsTest, PreviousVersionFromRcdata1) {
  ExpectTextFromEachModule(kVersionCases, &InstallerSettings::previous_version, settings_);
}

TEST_F(InstallerSettingsTest, ProductKeyFromRcdata2) {
  ExpectTextFromEachModule(kProductKeyCases, &InstallerSettings::product_key, settings_);
}

// Both texts of one module are read, each from its own resource.
TEST_F(InstallerSettingsTest, PreviousVersionAndProductKeyTogether) {
  ResourceModule module(RcdataModule("key_vendor"));
  ASSERT_NE(nullptr, module.Get());
  ASSERT_TRUE(ReadInstallerSettings(settings_, module.Get()));
  ASSERT_NE(nullptr, settings_.previous_version);
  EXPECT_EQ(std::wstring(L"4.1.0"), settings_.previous_version);
  ASSERT_NE(nullptr, settings_.product_key);
  EXPECT_EQ(std::wstring(L"Software\\Vendor Inc\\Product 4"), settings_.product_key);
}

TEST_F(InstallerSettingsTest, ModuleWithoutResourcesHasNoPreviousVersion) {
  ASSERT_TRUE(ReadInstallerSettings(settings_, ModuleWithoutResources()));
  EXPECT_EQ(nullptr, settings_.previous_version);
}

// The previous version points into the module's own resource data, not into a copy.
TEST_F(InstallerSettingsTest, PreviousVersionPointsIntoTheModule) {
  ResourceModule module(RcdataModule("version_terminated"));
  ASSERT_NE(nullptr, module.Get());
  ASSERT_TRUE(ReadInstallerSettings(settings_, module.Get()));
  MEMORY_BASIC_INFORMATION region = {};
  ASSERT_NE(0u, VirtualQuery(settings_.previous_version, &region, sizeof(region)));
  // A data-file module's handle carries flag bits in its low bits; the mapping is the base.
  const auto handle_bits = reinterpret_cast<uintptr_t>(module.Get());
  EXPECT_EQ(handle_bits & ~uintptr_t{3}, reinterpret_cast<uintptr_t>(region.AllocationBase));
}

struct CleanupCase {
  const char* name;
  bool write;  // false: the value is not written (the key itself exists)
  DWORD type;
  const wchar_t* data;
  DWORD size_bytes;
  bool cleanup_enabled;
};

const CleanupCase kCleanupCases[] = {
    {"zero_with_terminator", true, REG_SZ, L"0", 4, false},
    {"zero_without_terminator", true, REG_SZ, L"0", 2, false},
    // Three bytes: the whole unit '0' is kept, the odd byte gives way to the terminator.
    {"zero_and_an_odd_byte", true, REG_SZ, L"0x", 3, false},
    {"empty", true, REG_SZ, L"", 0, true},
    {"empty_with_terminator", true, REG_SZ, L"", 2, true},
    {"single_byte_digit_zero", true, REG_SZ, L"0", 1, true},
    {"one", true, REG_SZ, L"1", 4, true},
    {"two_zeros", true, REG_SZ, L"00", 6, true},
    {"two_zeros_without_terminator", true, REG_SZ, L"00", 4, true},
    {"zero_then_text", true, REG_SZ, L"0ff", 8, true},
    {"zero_as_expand_sz", true, REG_EXPAND_SZ, L"0", 4, true},
    {"zero_as_multi_sz", true, REG_MULTI_SZ, L"0\0", 6, true},
    {"zero_as_binary", true, REG_BINARY, L"0", 4, true},
    {"zero_as_dword", true, REG_DWORD, L"\0\0", 4, true},
    {"missing_value", false, REG_SZ, nullptr, 0, true},
};

TEST_F(InstallerSettingsTest, CleanupValue) {
  for (const CleanupCase& row : kCleanupCases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(DeleteProductKeys());
    if (row.write) {
      ASSERT_NO_FATAL_FAILURE(WriteRawValue(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY,
                                            kCleanupValue, row.type, row.data, row.size_bytes));
    } else {
      ASSERT_NO_FATAL_FAILURE(CreateEmptyKey(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY));
    }
    ASSERT_TRUE(ReadInstallerSettings(settings_, ModuleWithoutResources()));
    EXPECT_EQ(row.cleanup_enabled, settings_.cleanup_enabled);
    ReleaseInstallerSettings(settings_);
  }
}

TEST_F(InstallerSettingsTest, CleanupStaysOnWithoutTheKey) {
  ASSERT_TRUE(ReadInstallerSettings(settings_, ModuleWithoutResources()));
  EXPECT_TRUE(settings_.cleanup_enabled);
}

// In a run elevated through UAC no per-user value decides anything: the user's unelevated
// programs may write HKEY_CURRENT_USER, and the cleanup value would keep the files they could
// then change. A token that UAC does not split (LocalSystem) reads it.
TEST_F(InstallerSettingsTest, ElevatedRunIgnoresTheCleanupValue) {
  ASSERT_TRUE(unelevated_.IsInstalled());
  ASSERT_NO_FATAL_FAILURE(WriteRawValue(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY,
                                        kCleanupValue, REG_SZ, L"0", 4));
  struct Row {
    const char* name;
    TOKEN_ELEVATION_TYPE type;
    bool cleanup_enabled;
  };
  const Row rows[] = {
      {"elevated through UAC", TokenElevationTypeFull, true},
      {"unelevated", TokenElevationTypeLimited, false},
      {"not split (LocalSystem)", TokenElevationTypeDefault, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const token_elevation::ScopedElevationType elevation(row.type);
    ASSERT_TRUE(ReadInstallerSettings(settings_, ModuleWithoutResources()));
    EXPECT_EQ(settings_.cleanup_enabled, row.cleanup_enabled);
    ReleaseInstallerSettings(settings_);
  }
}

// The cleanup value is read from HKEY_CURRENT_USER only.
TEST_F(InstallerSettingsTest, CleanupValueUnderTheMachineRootIsIgnored) {
  SKIP_WITHOUT_MACHINE_KEY_WRITES();
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    ASSERT_NO_FATAL_FAILURE(
        WriteRawValue(HKEY_LOCAL_MACHINE, kProductKey, view, kCleanupValue, REG_SZ, L"0", 4));
  }
  ASSERT_TRUE(ReadInstallerSettings(settings_, ModuleWithoutResources()));
  EXPECT_TRUE(settings_.cleanup_enabled);
}

// The switches come from this process's own command line, which carries none of them.
TEST_F(InstallerSettingsTest, SwitchesComeFromTheProcessCommandLine) {
  ASSERT_TRUE(ReadInstallerSettings(settings_, ModuleWithoutResources()));
  EXPECT_EQ(GetCommandLineW(), settings_.command_line);
  ASSERT_NE(nullptr, settings_.argument_vector);
  int expected_count = 0;
  HLOCAL expected = CommandLineToArgvW(GetCommandLineW(), &expected_count);
  LocalFree(expected);
  EXPECT_EQ(expected_count, settings_.argument_count);
  EXPECT_FALSE(settings_.system_level);
  EXPECT_FALSE(settings_.unsupported_mode);
}

TEST_F(InstallerSettingsTest, EnvironmentVariableMakesItPerMachine) {
  ASSERT_TRUE(SetEnvironmentVariableW(kMachineVariable, L"1"));
  ASSERT_TRUE(ReadInstallerSettings(settings_, ModuleWithoutResources()));
  EXPECT_TRUE(settings_.system_level);
}

// A read in which every source gives a value other than the default, and the one flag that
// only a switch sets set by hand; leaves the record holding all of them.
void ReadWithEverySourceSet(const ResourceModule& module, InstallerSettings& settings) {
  ASSERT_NE(nullptr, module.Get());
  ASSERT_NO_FATAL_FAILURE(WriteRawValue(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY,
                                        kCleanupValue, REG_SZ, L"0", 4));
  ASSERT_TRUE(SetEnvironmentVariableW(kMachineVariable, L"1"));
  ASSERT_TRUE(ReadInstallerSettings(settings, module.Get()));
  ASSERT_NE(nullptr, settings.previous_version);
  ASSERT_NE(std::wstring(kProductKey), settings.product_key);
  ASSERT_FALSE(settings.cleanup_enabled);
  ASSERT_TRUE(settings.system_level);
  settings.unsupported_mode = true;
}

// A second read starts from the defaults: nothing of the first survives except what is read again.
TEST_F(InstallerSettingsTest, ReadStartsFromTheDefaults) {
  const ResourceModule module(RcdataModule("key_vendor"));
  ASSERT_NO_FATAL_FAILURE(ReadWithEverySourceSet(module, settings_));
  ASSERT_TRUE(DeleteProductKeys());
  SetEnvironmentVariableW(kMachineVariable, nullptr);
  ASSERT_TRUE(ReadInstallerSettings(settings_, ModuleWithoutResources()));
  EXPECT_EQ(nullptr, settings_.previous_version);
  EXPECT_EQ(std::wstring(kProductKey), settings_.product_key);
  EXPECT_TRUE(settings_.cleanup_enabled);
  EXPECT_FALSE(settings_.system_level);
  EXPECT_FALSE(settings_.unsupported_mode);
  EXPECT_NE(nullptr, settings_.argument_vector);
}

TEST_F(InstallerSettingsTest, ReleaseRestoresTheDefaults) {
  const ResourceModule module(RcdataModule("key_vendor"));
  ASSERT_NO_FATAL_FAILURE(ReadWithEverySourceSet(module, settings_));
  ReleaseInstallerSettings(settings_);
  ExpectDefaults(settings_);
  ReleaseInstallerSettings(settings_);
  ExpectDefaults(settings_);
}

}  // namespace
