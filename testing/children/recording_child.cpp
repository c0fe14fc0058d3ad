// Child program "recording_child": stands in for the payload's setup (or for any child
// whose command line and exit code a test wants to see).
//
// Interface, all through environment variables that the test sets in its own process before
// starting the child (the child inherits them):
//   FIXTURE_CHILD_RECORD      path of a file that receives the child's GetCommandLineW()
//                             exactly, as UTF-16LE without byte-order mark or terminator;
//                             unset: nothing is recorded.
//   FIXTURE_CHILD_EXIT_CODE   the exit code, a 32-bit number in decimal or 0x-hexadecimal;
//                             unset: 0.
//   FIXTURE_CHILD_EXCEPTION   when set (same number syntax), the child raises this exception
//                             code after recording and lets it go unhandled, so the process
//                             ends with the exception status; FIXTURE_CHILD_EXIT_CODE is then
//                             not used. No frame handles it; the last-chance filter ends the
//                             process (no debugger is started, under Wine either).
//   FIXTURE_CHILD_PROBE_HANDLE  the value (same number syntax) of a semaphore handle in the
//                             parent. When the child holds that handle too, it was inherited:
//                             the child releases the semaphore once and ends with 0x7E57F007
//                             after recording; otherwise it goes on as without the variable.
// Its own failures: 0x7E57F001 the record could not be written, 0x7E57F006 a number was
// malformed. Arguments are ignored. It is built for the GUI subsystem (see
// testing/CMakeLists.txt) and shows no window.
#include <windows.h>

#include "testing/child_records.h"
#include "testing/children/child_support.h"

namespace {

// The last-chance filter asks for the process to end, as Windows does without a debugger; it
// keeps Wine from starting its debugger, which it does even under SEM_NOGPFAULTERRORBOX. The
// process then ends with the exception status as its exit code.
LONG WINAPI EndProcessFilter(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

// True when the handle value names a semaphore in this process, which it then releases once.
bool ReleasesInheritedSemaphore(uint32_t handle_value) {
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle_value));
  return ReleaseSemaphore(handle, 1, nullptr) != FALSE;
}

[[noreturn]] void DieOfUnhandledException(uint32_t code) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndProcessFilter);
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  ExitProcess(fixture::kBadNumber);  // not reached: a non-continuable exception never returns
}

}  // namespace

int wmain() {
  if (!fixture::RecordCommandLine(kRecordVariable)) ExitProcess(fixture::kRecordFailed);

  const std::optional<std::wstring> probe = fixture::ReadVariable(L"FIXTURE_CHILD_PROBE_HANDLE");
  if (probe) {
    const std::optional<uint32_t> handle_value = fixture::ParseNumber(*probe);
    if (!handle_value) ExitProcess(fixture::kBadNumber);
    if (ReleasesInheritedSemaphore(*handle_value)) ExitProcess(fixture::kHandleInherited);
  }

  const std::optional<std::wstring> exception = fixture::ReadVariable(L"FIXTURE_CHILD_EXCEPTION");
  if (exception) {
    const std::optional<uint32_t> code = fixture::ParseNumber(*exception);
    if (!code) ExitProcess(fixture::kBadNumber);
    DieOfUnhandledException(*code);
  }

  const std::optional<uint32_t> exit_code = fixture::ReadNumber(L"FIXTURE_CHILD_EXIT_CODE", 0);
  if (!exit_code) ExitProcess(fixture::kBadNumber);
  ExitProcess(*exit_code);
}
