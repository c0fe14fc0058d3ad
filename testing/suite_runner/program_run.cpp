// Starting, watching and ending one test program.
#include "testing/suite_runner/program_run.h"

#include <algorithm>

namespace suite {

namespace {

// Launches one test program and gives its caller the handles and times needed to watch and end it.
// Start opens the log, merges the environment through EnvironmentBlock, creates the process
// suspended, puts it in a job and only then lets it run. Process, StartTick, Terminate and
// ExitCode rely on what a successful Start stored. The destructor closes both handles, and closing
// the job ends what is still running in it.
std::wstring NameOf(const std::wstring& entry) {
  // A name may begin with '=' (the drive-letter entries cmd.exe keeps).
  const size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

bool SameName(const std::wstring& left, const std::wstring& right) {
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring> RunnerEnvironment() {
  std::vector<std::wstring> entries;
  wchar_t* const block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // The block is a run of null-terminated strings closed by an empty one, so the step is the
  // length plus one.
  for (const wchar_t* entry = block; *entry != 0; entry += wcslen(entry) + 1) {
    entries.emplace_back(entry);
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

HANDLE OpenLog(const std::wstring& path) {
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  // CREATE_ALWAYS empties the log of an earlier run, and FILE_SHARE_READ lets others read it while
  // the program writes.
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE KillOnCloseJob() {
  // Null attributes make the handle uninheritable, so the started program cannot hold the job open
  // after the runner closes it.
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

std::vector<wchar_t> EnvironmentBlock(const std::vector<std::wstring>& entries) {
  std::vector<std::wstring> environment = RunnerEnvironment();
  for (const std::wstring& added : entries) {
    const std::wstring name = NameOf(added);
    // Erasing before appending also makes the last of several entries of one name win: with
    // "PATH=a" and then "Path=b", only "Path=b" stays.
    environment.erase(
        std::remove_if(environment.begin(), environment.end(),
                       [&](const std::wstring& entry) { return SameName(NameOf(entry), name); }),
        environment.end());
    environment.push_back(added);
  }
  std::vector<wchar_t> block;
  for (const std::wstring& entry : environment) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  // The extra null ends the block: A=1 and B=2 become "A=1", 0, "B=2", 0, 0.
  block.push_back(0);
  return block;
}

ProgramRun::~ProgramRun() {
  if (process_ != nullptr) CloseHandle(process_);
  if (job_ != nullptr) CloseHandle(job_);  // ends whatever the program left running
}

bool ProgramRun::Start(const Launch& launch, DWORD& error) {
  const HANDLE log = OpenLog(launch.log_path);
  if (log == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  std::wstring command_line = L"\"" + launch.program + L"\" " + launch.arguments;
  std::vector<wchar_t> environment = EnvironmentBlock(launch.environment);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = log;
  startup.hStdError = log;
  PROCESS_INFORMATION process = {};
  // The runner starts one program at a time on its one thread, so the log is the only
  // inheritable handle while CreateProcessW runs.
  const bool started =
      CreateProcessW(launch.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                     launch.work_dir.c_str(), &startup, &process);
  // Read before CloseHandle, which could change the thread's last error.
  error = started ? 0 : GetLastError();
  // The program has its own inherited copy of the handle.
  CloseHandle(log);
  if (!started) return false;
  // The program is still suspended, so it cannot start a child before it belongs to the job.
  job_ = KillOnCloseJob();
  // Without a job a program that overruns still ends; only its own children may outlive it.
  if (job_ != nullptr && !AssignProcessToJobObject(job_, process.hProcess)) {
    CloseHandle(job_);
    job_ = nullptr;
  }
  process_ = process.hProcess;
  start_tick_ = GetTickCount64();
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return true;
}

void ProgramRun::Terminate() {
  // Must follow a successful Start. The job takes the children along; the call after it covers a
  // run without a job, and its failure on a process already ended does no harm.
  if (job_ != nullptr) TerminateJobObject(job_, ERROR_TIMEOUT);
  TerminateProcess(process_, ERROR_TIMEOUT);
  // Termination is asynchronous; without this wait ExitCode could still read STILL_ACTIVE.
  WaitForSingleObject(process_, INFINITE);
}

DWORD ProgramRun::ExitCode() const {
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process_, &exit_code)) return GetLastError();
  return exit_code;
}

}  // namespace suite
