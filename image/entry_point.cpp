// The process entry point: runs the installation driver and exits with its exit code.
#include <windows.h>

#include "driver/run_installer.h"

// The linker's symbol for the image's own base address, which is its module handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

extern "C" [[noreturn]] void BootstrapperEntry() {
  // Before anything else: a DLL that system code loads later by bare name (a library's own
  // run-time load) is then looked up in the system directory only, never beside the executable
  // or in the current directory. Needs Windows 8, or Windows 7 with KB2533623; where the call
  // fails the run goes on with the search order the loader gave.
  static_cast<void>(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
  const RunOutcome outcome = RunInstaller(reinterpret_cast<HMODULE>(&__ImageBase));
  // Only the exit code leaves the process; the Windows error stays inside it.
  ExitProcess(outcome.exit_code);
}
