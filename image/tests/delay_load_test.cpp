// The image's delay-load helper and the release of what it loaded, as built for the image: this
// program links the helper in place of the runtime's, and calls SHELL32's one function through
// it. Nothing here may call into SHELL32 before the test looks.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "driver/delay_loaded_libraries.h"

// The linker's import slot of the delay-loaded function: the address a call goes through.
extern "C" FARPROC __imp_CommandLineToArgvW;

namespace {

bool Shell32Loaded() { return GetModuleHandleW(L"shell32.dll") != nullptr; }

// One split through the slot: the program name and one argument.
void SplitOnce() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(L"setup.exe --cleanup", &count);
  ASSERT_NE(arguments, nullptr) << GetLastError();
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(arguments[1], L"--cleanup");
  LocalFree(arguments);
}

TEST(DelayLoadTest, ReleaseUnloadsShell32AndTheNextCallLoadsItAgain) {
  ASSERT_FALSE(Shell32Loaded()) << "something in this program loaded SHELL32 before the test";
  const FARPROC thunk = __imp_CommandLineToArgvW;
  // Nothing loaded yet: the release has nothing to do.
  ReleaseDelayLoadedLibraries();
  EXPECT_EQ(__imp_CommandLineToArgvW, thunk);

  for (const char* round : {"first load", "load after a release"}) {
    SCOPED_TRACE(round);
    SplitOnce();
    EXPECT_TRUE(Shell32Loaded());
    // The slot still leads to the helper: no call can reach the DLL once it is released.
    EXPECT_EQ(__imp_CommandLineToArgvW, thunk);
    ReleaseDelayLoadedLibraries();
    EXPECT_FALSE(Shell32Loaded());
    EXPECT_EQ(__imp_CommandLineToArgvW, thunk);
  }
  // A second release in a row changes nothing.
  ReleaseDelayLoadedLibraries();
  EXPECT_FALSE(Shell32Loaded());
}

}  // namespace
