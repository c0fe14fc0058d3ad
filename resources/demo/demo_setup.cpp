// The demo payload's setup program: it installs nothing, it reports what the bootstrapper handed
// it. It reads the archive switch (--install-archive="..." or --uncompressed-archive="..."),
// checks that the archive exists with the size the demo archive was built with, writes a report
// and exits 0 when all is as expected.
//
// Report: UTF-8 text, written to the path in the environment variable SORREL_DEMO_REPORT, or
// else to "sorrel-demo-setup.txt" in the folder that holds the work directory (the
// bootstrapper's own folder; the work directory itself is deleted after the run).
//
// Exit codes: 0 all as expected; 2 no archive switch; 3 the archive is missing; 4 the archive
// has another size; 5 the report could not be written.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <string>

namespace {

constexpr int kAllAsExpected = 0;
constexpr int kNoArchiveSwitch = 2;
constexpr int kArchiveMissing = 3;
constexpr int kArchiveSizeWrong = 4;
constexpr int kReportNotWritten = 5;

constexpr wchar_t kPackedSwitch[] = L"--install-archive=";
constexpr wchar_t kUncompressedSwitch[] = L"--uncompressed-archive=";
constexpr wchar_t kPreviousVersionSwitch[] = L"--previous-version=";

struct Received {
  std::wstring archive_switch;  // the switch name without its value, or empty
  std::wstring archive_path;
  bool has_previous_version = false;
  std::wstring previous_version;
};

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The switches as the command line splits them; the first archive switch counts.
Received ReadSwitches() {
  Received received;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return received;
  for (int index = 1; index < count; ++index) {
    const std::wstring argument = arguments[index];
    for (const wchar_t* archive_switch : {kPackedSwitch, kUncompressedSwitch}) {
      if (received.archive_switch.empty() && StartsWith(argument, archive_switch)) {
        received.archive_switch.assign(archive_switch, std::wcslen(archive_switch) - 1);
        received.archive_path = argument.substr(std::wcslen(archive_switch));
      }
    }
    if (!received.has_previous_version && StartsWith(argument, kPreviousVersionSwitch)) {
      received.has_previous_version = true;
      received.previous_version = argument.substr(std::wcslen(kPreviousVersionSwitch));
    }
  }
  LocalFree(arguments);
  return received;
}

// The archive's size in bytes, or -1 when it cannot be found.
int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Everything up to and including the last backslash, or empty.
std::wstring ParentOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

std::wstring ReportPath(const Received& received) {
  wchar_t variable[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableW(L"SORREL_DEMO_REPORT", variable, MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) return variable;
  // The archive lies in the work directory; its parent is the bootstrapper's folder.
  std::wstring work_dir = ParentOf(received.archive_path);
  if (!work_dir.empty()) work_dir.pop_back();
  return ParentOf(work_dir) + L"sorrel-demo-setup.txt";
}

bool WriteUtf8(const std::wstring& path, const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool complete =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  return CloseHandle(file) && complete;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const Received received = ReadSwitches();
  const int64_t expected_bytes = DEMO_ARCHIVE_BYTES;
  const int64_t found_bytes = received.archive_path.empty() ? -1 : FileSize(received.archive_path);

  int exit_code = kAllAsExpected;
  std::wstring verdict = L"as expected";
  if (received.archive_switch.empty()) {
    exit_code = kNoArchiveSwitch;
    verdict = L"no archive switch";
  } else if (found_bytes < 0) {
    exit_code = kArchiveMissing;
    verdict = L"the archive is missing";
  } else if (found_bytes != expected_bytes) {
    exit_code = kArchiveSizeWrong;
    verdict = L"the archive has another size";
  }

  std::wstring report = L"Sorrel demo setup\r\n";
  report += L"command line:     " + std::wstring(GetCommandLineW()) + L"\r\n";
  report += L"archive switch:   " +
            (received.archive_switch.empty() ? L"(none)" : received.archive_switch);
  report += L"\r\narchive:          " + received.archive_path + L"\r\n";
  report += L"archive size:     " + std::to_wstring(found_bytes) + L" bytes (expected " +
            std::to_wstring(expected_bytes) + L")\r\n";
  report += L"previous version: " + (received.has_previous_version
                                         ? L"\"" + received.previous_version + L"\""
                                         : std::wstring(L"(none)"));
  report +=
      L"\r\nresult:           " + verdict + L", exit code " + std::to_wstring(exit_code) + L"\r\n";
  if (!WriteUtf8(ReportPath(received), report)) return kReportNotWritten;
  return exit_code;
}
