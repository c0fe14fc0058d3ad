// The process entry point: runs the installation driver and exits with its exit code.
#include <windows.h>

#include "driver/run_installer.h"

// The linker's symbol for the image's own base address, which is its module handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

extern "C" [[noreturn]] void BootstrapperEntry() {
  const RunOutcome outcome = RunInstaller(reinterpret_cast<HMODULE>(&__ImageBase));
  // Only the exit code leaves the process; the Windows error stays inside it.
  ExitProcess(outcome.exit_code);
}
