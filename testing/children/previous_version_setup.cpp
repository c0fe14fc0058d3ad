// Child program "previous_version_setup": stands in for the installed previous
// version's setup, which builds the new setup from a setup patch.
//
// Command line: it looks for the arguments (as CommandLineToArgvW splits them, so quotes around
// the values are removed)
//   --update-setup-exe=<patch path>    the setup patch
//   --new-setup-exe=<new setup path>   where the new setup is to be written
// and ignores every other argument. A patch is the 12 ASCII bytes "SORRELPATCH1" followed by the
// new setup's bytes; the new setup is those bytes, written with CREATE_ALWAYS. Use a patch whose
// rest is the bytes of a real program (for example recording_child.exe) to get a runnable
// new setup.
//
// Environment variables (set by the test in its own process; the child inherits them):
//   FIXTURE_PATCHER_RECORD      path of a file that receives GetCommandLineW() exactly, as
//                               UTF-16LE without byte-order mark or terminator; written first,
//                               before anything else is looked at. Unset: nothing recorded.
//   FIXTURE_PATCHER_EXIT_CODE   the exit code after the work is done, a 32-bit number in decimal
//                               or 0x-hexadecimal; unset: 0. The new setup is written whatever
//                               this code is.
//   FIXTURE_PATCHER_SKIP_WRITE  when set (any value), the patch is neither read nor checked and
//                               no new setup is written; the program exits with its exit code.
// Its own failures, checked in this order: 0x7E57F001 the record could not be written,
// 0x7E57F006 a malformed exit code, 0x7E57F002 a switch is missing, 0x7E57F003 the patch could
// not be read, 0x7E57F004 the patch lacks its header, 0x7E57F005 the new setup could not be
// written.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "testing/child_records.h"
#include "testing/children/child_support.h"

namespace {

constexpr char kPatchHeader[] = "SORRELPATCH1";
constexpr size_t kPatchHeaderSize = sizeof(kPatchHeader) - 1;

struct PatchRequest {
  std::wstring patch_path;
  std::wstring new_setup_path;
};

std::optional<PatchRequest> ReadSwitches() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return std::nullopt;
  const std::wstring update_switch = L"--update-setup-exe=";
  const std::wstring new_switch = L"--new-setup-exe=";
  PatchRequest request;
  for (int index = 1; index < count; ++index) {
    const std::wstring argument = arguments[index];
    if (argument.rfind(update_switch, 0) == 0) {
      request.patch_path = argument.substr(update_switch.size());
    }
    if (argument.rfind(new_switch, 0) == 0) {
      request.new_setup_path = argument.substr(new_switch.size());
    }
  }
  LocalFree(arguments);
  if (request.patch_path.empty() || request.new_setup_path.empty()) return std::nullopt;
  return request;
}

uint32_t BuildNewSetup(const PatchRequest& request) {
  const std::optional<std::string> patch = ReadWholeFile(request.patch_path);
  if (!patch) return fixture::kPatchUnreadable;
  if (patch->compare(0, kPatchHeaderSize, kPatchHeader) != 0) return fixture::kPatchMalformed;
  if (!WriteWholeFile(request.new_setup_path, patch->substr(kPatchHeaderSize))) {
    return fixture::kNewSetupUnwritable;
  }
  return 0;
}

}  // namespace

int wmain() {
  if (!fixture::RecordCommandLine(kPatcherRecordVariable)) ExitProcess(fixture::kRecordFailed);
  const std::optional<uint32_t> exit_code = fixture::ReadNumber(L"FIXTURE_PATCHER_EXIT_CODE", 0);
  if (!exit_code) ExitProcess(fixture::kBadNumber);
  if (fixture::ReadVariable(L"FIXTURE_PATCHER_SKIP_WRITE")) ExitProcess(*exit_code);

  const std::optional<PatchRequest> request = ReadSwitches();
  if (!request) ExitProcess(fixture::kBadSwitches);
  const uint32_t failure = BuildNewSetup(*request);
  if (failure != 0) ExitProcess(failure);
  ExitProcess(*exit_code);
}
