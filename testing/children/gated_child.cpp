// Child program "gated_child": a setup stand-in for many bootstrappers running at once, so
// that a test can see all their work directories at the same moment.
//
// Interface, through environment variables the child inherits from the test:
//   FIXTURE_CHILD_RECORD        as for recording_child: the file that receives the
//                               child's GetCommandLineW() as UTF-16LE, no terminator.
//   E2E_CHILD_READY_SEMAPHORE   name of a semaphore the child releases once, after recording.
//   E2E_CHILD_GATE_EVENT        name of a manual-reset event the child waits for before it ends.
//   FIXTURE_CHILD_EXIT_CODE     the exit code (decimal or 0x-hexadecimal); unset: 0.
//   E2E_CHILD_DACL_RECORD       optional: the file that receives, before the child reports
//                               ready, the DACL of the folder the child runs from (its work
//                               directory) as read back from the file system, in SDDL, as
//                               UTF-16LE without terminator; "none" when the folder has no
//                               DACL, "error <code>" when it could not be read.
// Its own failures: the codes of testing/children/child_support.h, and kGateUnusable when the
// semaphore or the event cannot be opened or the gate stays shut for ten minutes (a bound only
// so that a broken test leaves no process behind).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "testing/child_records.h"
#include "testing/children/child_support.h"

namespace {

constexpr uint32_t kGateUnusable = 0x7E57F101;
constexpr DWORD kGateBoundMilliseconds = 10 * 60 * 1000;

// The DACL of the folder that holds this program, as the file system reports it.
std::wstring OwnFolderDacl() {
  wchar_t folder[MAX_PATH];
  // Returns the length without terminator, or the buffer size when the name was cut.
  const DWORD length = GetModuleFileNameW(nullptr, folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"error " + std::to_wstring(GetLastError());
  *wcsrchr(folder, L'\\') = 0;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return L"error " + std::to_wstring(error);
  std::wstring text = L"none";
  wchar_t* sddl = nullptr;
  if (dacl == nullptr) {
    // No DACL at all: the volume keeps none.
  } else if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
                 descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
    text = sddl;
    LocalFree(sddl);
  } else {
    text = L"error " + std::to_wstring(GetLastError());
  }
  LocalFree(descriptor);
  return text;
}

bool RecordDacl() {
  const std::optional<std::wstring> path = fixture::ReadVariable(kDaclRecordVariable);
  if (!path) return true;
  const std::wstring text = OwnFolderDacl();
  return WriteWholeFile(*path, std::string(reinterpret_cast<const char*>(text.data()),
                                           text.size() * sizeof(wchar_t)));
}

bool PassGate() {
  const std::optional<std::wstring> ready_name =
      fixture::ReadVariable(L"E2E_CHILD_READY_SEMAPHORE");
  const std::optional<std::wstring> gate_name = fixture::ReadVariable(L"E2E_CHILD_GATE_EVENT");
  if (!ready_name || !gate_name) return false;
  const HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, ready_name->c_str());
  const HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, gate_name->c_str());
  const bool passed = ready != nullptr && gate != nullptr && ReleaseSemaphore(ready, 1, nullptr) &&
                      WaitForSingleObject(gate, kGateBoundMilliseconds) == WAIT_OBJECT_0;
  if (ready != nullptr) CloseHandle(ready);
  if (gate != nullptr) CloseHandle(gate);
  return passed;
}

}  // namespace

int wmain() {
  if (!fixture::RecordCommandLine(kRecordVariable)) ExitProcess(fixture::kRecordFailed);
  if (!RecordDacl()) ExitProcess(fixture::kRecordFailed);
  if (!PassGate()) ExitProcess(kGateUnusable);
  const std::optional<uint32_t> exit_code = fixture::ReadNumber(L"FIXTURE_CHILD_EXIT_CODE", 0);
  if (!exit_code) ExitProcess(fixture::kBadNumber);
  ExitProcess(*exit_code);
}
