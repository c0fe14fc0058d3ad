// SHELL32 is delay-loaded: it comes into the process with the first split of a command line,
// not at start. This program must not split a command line anywhere else.
#include <gtest/gtest.h>
#include <windows.h>

#include "settings/installer_settings.h"

namespace {

TEST(Shell32DelayLoad, LoadedByTheFirstScanSwitches) {
  ASSERT_EQ(nullptr, GetModuleHandleW(L"shell32.dll"))
      << "something in this test program loaded SHELL32 before the first split";
  InstallerSettings settings;
  ASSERT_TRUE(ScanSwitches(settings, L"setup.exe --cleanup"));
  EXPECT_NE(nullptr, GetModuleHandleW(L"shell32.dll"));
  EXPECT_TRUE(settings.unsupported_mode);
  ReleaseInstallerSettings(settings);
}

}  // namespace
