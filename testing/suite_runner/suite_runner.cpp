// suite_runner: runs every test program of the Windows test suite, as CTest runs them, and
// reports one line per program, a JUnit XML summary and, as its last line, "N passed, N failed,
// N skipped" (programs that passed and failed, test cases that skipped), followed, when a case
// skipped, by ": " and the count of each reason's lead ("3 only Windows can show this; 1 needs
// elevation"). A program in which a case skipped without a reason fails.
// It exits with 0 when every program passed, 1 when one failed, 2 when it could not run.
//
//   suite_runner [--jobs N] [--fat-volume X:] [--small-volume X:] [--second-user name]
//                [--network-share \\server\share\folder] [--no-windows-skips]
//                [--output folder] [--only name] [--list] [--help]
//
// The programs, their time limits, locks and environment come from "suite.txt" beside the
// runner (see suite_manifest.h). Each program runs from an empty folder of its own with
// GoogleTest's XML report and its output written to the output folder (default: "results"
// beside the runner). Programs that share a lock never run at the same time.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/platform.h"
#include "testing/suite_runner/gtest_report.h"
#include "testing/suite_runner/program_run.h"
#include "testing/suite_runner/suite_manifest.h"
#include "testing/suite_volumes.h"

namespace {

using suite::ProgramEntry;
using suite::ProgramResult;

using suite_volumes::kFatVolumeVariable;
using suite_volumes::kNetworkShareVariable;
using suite_volumes::kSecondUserPasswordVariable;
using suite_volumes::kSecondUserVariable;
using suite_volumes::kSmallVolumeVariable;

struct Options {
  unsigned jobs = 1;
  std::wstring fat_volume;     // "X:\" or empty
  std::wstring small_volume;   // "X:\" or empty
  std::wstring second_user;    // a local standard user's name, or empty
  std::wstring network_share;  // "\\server\share\folder\" or empty
  bool no_windows_skips = false;
  std::wstring output;  // ends with a backslash
  std::wstring only;
  bool list = false;
  bool help = false;
};

void PrintUsage() {
  std::printf(
      "usage: suite_runner [--jobs N] [--fat-volume X:] [--small-volume X:]\n"
      "                    [--second-user name] [--network-share \\\\server\\share\\folder]\n"
      "                    [--no-windows-skips] [--output folder] [--only name] [--list]\n"
      "                    [--help]\n"
      "  --jobs N           run up to N programs at once (default 1)\n"
      "  --fat-volume X:    a volume without persistent ACLs (FAT32 or exFAT) for the check\n"
      "                     that a run goes on without a security descriptor there\n"
      "  --small-volume X:  a volume of at most 4 MiB that the write tests may fill\n"
      "  --second-user name a local standard user who must not reach a run's files; its\n"
      "                     password is read from the environment variable\n"
      "                     SORREL_TEST_SECOND_USER_PASSWORD, never from the command line\n"
      "  --network-share \\\\server\\share\\folder\n"
      "                     a writable folder on an SMB share, for a whole run from there\n"
      "  --no-windows-skips fail every program in which a case skipped whose reason is that\n"
      "                     only Windows can show it (for a machine prepared for the suite)\n"
      "  --output folder    where reports, logs and work folders go (default: results\\ beside\n"
      "                     the runner)\n"
      "  --only name        run only the program of that name\n"
      "  --list             print the programs and end\n");
}

std::wstring WithBackslash(std::wstring path) {
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path;
}

// "X:" or "X:\" as a drive root "X:\"; empty when it is neither.
std::wstring DriveRoot(const std::wstring& text) {
  const bool letter = text.size() >= 2 && iswalpha(text[0]) && text[1] == L':';
  if (!letter || text.size() > 3 || (text.size() == 3 && text[2] != L'\\')) return std::wstring();
  return text.substr(0, 2) + L"\\";
}

std::wstring RunnerDirectory() {
  std::vector<wchar_t> name(32768);
  // Returns the length without terminator, or the buffer size when the name was cut.
  const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  std::wstring path(name.data(), length);
  return path.substr(0, path.rfind(L'\\') + 1);
}

std::optional<Options> ParseOptions(int argc, wchar_t** argv) {
  Options options;
  for (int index = 1; index < argc; ++index) {
    const std::wstring option = argv[index];
    const bool has_value = index + 1 < argc;
    if (option == L"--help") {
      options.help = true;
    } else if (option == L"--list") {
      options.list = true;
    } else if (option == L"--jobs" && has_value) {
      options.jobs = static_cast<unsigned>(_wtoi(argv[++index]));
      if (options.jobs == 0 || options.jobs > 64) return std::nullopt;
    } else if ((option == L"--fat-volume" || option == L"--small-volume") && has_value) {
      const std::wstring root = DriveRoot(argv[++index]);
      if (root.empty()) return std::nullopt;
      (option == L"--fat-volume" ? options.fat_volume : options.small_volume) = root;
    } else if (option == L"--second-user" && has_value) {
      options.second_user = argv[++index];
    } else if (option == L"--network-share" && has_value) {
      options.network_share = WithBackslash(argv[++index]);
      if (options.network_share.rfind(L"\\\\", 0) != 0) return std::nullopt;
    } else if (option == L"--no-windows-skips") {
      options.no_windows_skips = true;
    } else if (option == L"--output" && has_value) {
      options.output = WithBackslash(argv[++index]);
    } else if (option == L"--only" && has_value) {
      options.only = argv[++index];
    } else {
      return std::nullopt;
    }
  }
  if (options.output.empty()) options.output = RunnerDirectory() + L"results\\";
  return options;
}

// A program in progress and what it needs when it ends.
struct Running {
  const ProgramEntry* entry;
  size_t result_index;
  std::unique_ptr<suite::ProgramRun> run;
};

class Suite {
 public:
  Suite(const Options& options, std::vector<ProgramEntry> entries)
      : options_(options), entries_(std::move(entries)) {}

  // Runs every program; true when all passed.
  bool Run();
  const std::vector<ProgramResult>& Results() const { return results_; }

 private:
  std::wstring XmlPath(const ProgramEntry& entry) const {
    return options_.output + entry.name + L".xml";
  }
  std::wstring LogPath(const ProgramEntry& entry) const {
    return options_.output + entry.name + L".log";
  }
  bool Conflicts(const ProgramEntry& entry) const;
  void Start(const ProgramEntry& entry);
  void WaitForOne();
  void Finish(Running& running, bool overran);
  void Print(const ProgramResult& result, const ProgramEntry& entry) const;

  const Options& options_;
  std::vector<ProgramEntry> entries_;
  std::vector<ProgramResult> results_;
  std::vector<Running> running_;
};

bool Suite::Conflicts(const ProgramEntry& entry) const {
  for (const Running& running : running_) {
    for (const std::wstring& lock : entry.locks) {
      for (const std::wstring& held : running.entry->locks) {
        if (lock == held) return true;
      }
    }
  }
  return false;
}

void Suite::Start(const ProgramEntry& entry) {
  results_.push_back(ProgramResult{ToUtf8(entry.name)});
  const std::wstring work_dir = options_.output + L"work\\" + entry.name + L"\\";
  RemoveTree(work_dir);  // what an earlier run left; the folder may not be there
  CreateDirectoryW(work_dir.c_str(), nullptr);
  DeleteFileW(XmlPath(entry).c_str());
  suite::Launch launch;
  launch.program = RunnerDirectory() + entry.file;
  launch.arguments = L"--gtest_output=xml:\"" + XmlPath(entry) + L"\"";
  launch.work_dir = work_dir;
  launch.log_path = LogPath(entry);
  launch.environment = entry.environment;
  if (!options_.fat_volume.empty()) {
    launch.environment.push_back(std::wstring(kFatVolumeVariable) + L"=" + options_.fat_volume);
  }
  if (!options_.small_volume.empty()) {
    launch.environment.push_back(std::wstring(kSmallVolumeVariable) + L"=" + options_.small_volume);
  }
  if (!options_.second_user.empty()) {
    launch.environment.push_back(std::wstring(kSecondUserVariable) + L"=" + options_.second_user);
  }
  if (!options_.network_share.empty()) {
    launch.environment.push_back(std::wstring(kNetworkShareVariable) + L"=" +
                                 options_.network_share);
  }
  auto run = std::make_unique<suite::ProgramRun>();
  DWORD error = 0;
  if (!run->Start(launch, error)) {
    results_.back().problem = "could not be started: Windows error " + std::to_string(error);
    Print(results_.back(), entry);
    return;
  }
  running_.push_back(Running{&entry, results_.size() - 1, std::move(run)});
}

void Suite::WaitForOne() {
  std::vector<HANDLE> processes;
  DWORD wait_ms = INFINITE;
  const ULONGLONG now = GetTickCount64();
  for (const Running& running : running_) {
    processes.push_back(running.run->Process());
    const ULONGLONG deadline =
        running.run->StartTick() + running.entry->time_limit_seconds * 1000ull;
    const DWORD left = deadline > now ? static_cast<DWORD>(deadline - now) : 0;
    if (left < wait_ms) wait_ms = left;
  }
  const DWORD signalled = WaitForMultipleObjects(static_cast<DWORD>(processes.size()),
                                                 processes.data(), FALSE, wait_ms);
  if (signalled < WAIT_OBJECT_0 + processes.size()) {
    Finish(running_[signalled - WAIT_OBJECT_0], false);
    running_.erase(running_.begin() + (signalled - WAIT_OBJECT_0));
    return;
  }
  // A time limit has passed: end every program that is past its own.
  const ULONGLONG later = GetTickCount64();
  for (size_t index = running_.size(); index-- > 0;) {
    Running& running = running_[index];
    if (later - running.run->StartTick() >= running.entry->time_limit_seconds * 1000ull) {
      running.run->Terminate();
      Finish(running, true);
      running_.erase(running_.begin() + index);
    }
  }
}

void Suite::Finish(Running& running, bool overran) {
  const ProgramEntry& entry = *running.entry;
  ProgramResult& result = results_[running.result_index];
  result.seconds = (GetTickCount64() - running.run->StartTick()) / 1000.0;
  const DWORD exit_code = running.run->ExitCode();
  running.run.reset();  // closes the job, which ends anything the program left running
  const std::optional<std::string> xml = ReadWholeFile(XmlPath(entry));
  if (xml) result.report = suite::ReadProgramReport(*xml);
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(exit_code));
  if (overran) {
    result.problem =
        "did not end within its time limit of " + std::to_string(entry.time_limit_seconds) + " s";
  } else if (!result.report) {
    result.problem = std::string("ended with exit code ") + code + " and no complete report";
  } else if (exit_code != 0 && result.report->failures == 0 && result.report->errors == 0) {
    result.problem = std::string("ended with exit code ") + code + " but no failed test";
  } else {
    // With --no-windows-skips a skip of what only Windows can show fails the program too.
    result.problem = suite::SkipProblem(
        *result.report, options_.no_windows_skips ? platform::kOnlyWindowsReason : "");
  }
  result.passed = result.problem.empty() && result.report && exit_code == 0 &&
                  result.report->failures == 0 && result.report->errors == 0;
  Print(result, entry);
}

void Suite::Print(const ProgramResult& result, const ProgramEntry& entry) const {
  std::string line = (result.passed ? "PASS  " : "FAIL  ") + result.name;
  if (result.report) {
    line += ": " + std::to_string(result.report->tests) + " tests, " +
            std::to_string(result.report->skipped) + " skipped";
    if (!result.report->failed_tests.empty()) {
      line += ", " + std::to_string(result.report->failed_tests.size()) + " failed:";
      for (const std::string& name : result.report->failed_tests) line += " " + name;
    }
  }
  if (!result.problem.empty()) line += (result.report ? "; " : ": ") + result.problem;
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), " (%.1f s)", result.seconds);
  std::printf("%s%s\n", line.c_str(), seconds);
  if (!result.passed) {
    // The program's own output, so that a failure can be read where the line is.
    const std::optional<std::string> log = ReadWholeFile(LogPath(entry));
    std::printf("---- output of %s ----\n%s\n---- end of %s ----\n", result.name.c_str(),
                log ? log->c_str() : "(none)", result.name.c_str());
  }
  std::fflush(stdout);
}

bool Suite::Run() {
  std::vector<const ProgramEntry*> pending;
  for (const ProgramEntry& entry : entries_) {
    if (options_.only.empty() || entry.name == options_.only) pending.push_back(&entry);
  }
  while (!pending.empty() || !running_.empty()) {
    for (size_t index = 0; index < pending.size() && running_.size() < options_.jobs;) {
      if (Conflicts(*pending[index])) {
        ++index;
        continue;
      }
      Start(*pending[index]);
      pending.erase(pending.begin() + index);
    }
    if (!running_.empty()) WaitForOne();
  }
  bool all_passed = !results_.empty();
  for (const ProgramResult& result : results_) all_passed = all_passed && result.passed;
  return all_passed;
}

std::vector<suite::SummaryProperty> RunProperties(const Options& options) {
  return {
      {"platform", platform::Name()},
      {"machine_keys_writable", platform::CanWriteMachineKeys() ? "yes" : "no"},
      {"fat_volume", ToUtf8(options.fat_volume)},
      {"small_volume", ToUtf8(options.small_volume)},
      {"second_user", ToUtf8(options.second_user)},
      {"network_share", ToUtf8(options.network_share)},
      {"no_windows_skips", options.no_windows_skips ? "yes" : "no"},
      {"jobs", std::to_string(options.jobs)},
  };
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options || options->help) {
    PrintUsage();
    return options ? 0 : 2;
  }
  std::string error;
  std::optional<std::vector<ProgramEntry>> entries =
      suite::ReadManifest(RunnerDirectory() + L"suite.txt", error);
  if (!entries) {
    std::printf("suite.txt: %s\n", error.c_str());
    return 2;
  }
  if (options->list) {
    for (const ProgramEntry& entry : *entries) std::printf("%s\n", ToUtf8(entry.name).c_str());
    return 0;
  }
  CreateDirectoryW(options->output.c_str(), nullptr);
  CreateDirectoryW((options->output + L"work\\").c_str(), nullptr);
  std::printf("Running the tests on %s; reports in %s\n", platform::Name().c_str(),
              ToUtf8(options->output).c_str());
  if (!platform::CanWriteMachineKeys()) {
    std::printf(
        "HKEY_LOCAL_MACHINE is not writable: the tests that write it skip (run the "
        "suite from an elevated prompt to include them)\n");
  }
  if (options->fat_volume.empty()) {
    std::printf("no --fat-volume given: the check on a volume without ACLs skips\n");
  }
  if (options->small_volume.empty()) {
    std::printf("no --small-volume given: the checks that fill a volume skip\n");
  }
  if (options->second_user.empty()) {
    std::printf("no --second-user given: the open as another user skips\n");
  } else if (GetEnvironmentVariableW(kSecondUserPasswordVariable, nullptr, 0) == 0) {
    std::printf(
        "--second-user given without SORREL_TEST_SECOND_USER_PASSWORD in the "
        "environment: the open as that user fails\n");
  }
  if (options->network_share.empty()) {
    std::printf("no --network-share given: the run from a network share skips\n");
  }
  std::fflush(stdout);

  Suite suite_run(*options, std::move(*entries));
  const bool all_passed = suite_run.Run();
  size_t passed = 0;
  size_t skipped = 0;
  std::map<std::string, size_t> skips_by_reason;
  for (const ProgramResult& result : suite_run.Results()) {
    passed += result.passed ? 1 : 0;
    if (!result.report) continue;
    skipped += result.report->skipped;
    for (const suite::SkippedCase& skip : result.report->skipped_cases) {
      ++skips_by_reason[skip.reason.empty() ? "no reason" : suite::ReasonLead(skip.reason)];
    }
  }
  const size_t failed = suite_run.Results().size() - passed;
  const std::wstring summary = options->output + L"junit.xml";
  const bool written =
      WriteWholeFile(summary, suite::JUnitSummary(suite_run.Results(), RunProperties(*options)));
  if (written) {
    std::printf("summary: %s\n", ToUtf8(summary).c_str());
  } else {
    std::printf("the summary %s could not be written\n", ToUtf8(summary).c_str());
  }
  // The closing line is the last: programs passed and failed, test cases skipped, and the skips
  // counted by the lead of their reasons, most first.
  std::vector<std::pair<std::string, size_t>> reasons(skips_by_reason.begin(),
                                                      skips_by_reason.end());
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const auto& left, const auto& right) { return left.second > right.second; });
  std::string by_reason;
  for (const auto& [lead, count] : reasons) {
    by_reason += (by_reason.empty() ? ": " : "; ") + std::to_string(count) + " " + lead;
  }
  std::printf("%zu passed, %zu failed, %zu skipped%s\n", passed, failed, skipped,
              by_reason.c_str());
  if (!written) return 2;
  return all_passed ? 0 : 1;
}
