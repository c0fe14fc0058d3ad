// Hooks on the KERNEL32 calls of the deletion code, installed in the test program's import table.
#include "cleanup/tests/deletion_calls.h"

#include <algorithm>

namespace {

// Between Start and Stop, g_record points at the recorder's record and both hooks write into it;
// otherwise they just forward to the saved originals. The constructor stores those originals once
// the import hooks are in place, and the destructor ends recording. This state is file-wide, so
// one recorder records at a time.
DeletionCallRecord* g_record = nullptr;  // set while recording
decltype(&Sleep) g_sleep = nullptr;
decltype(&CreateFileW) g_create_file = nullptr;

void WINAPI HookSleep(DWORD milliseconds) {
  if (g_record == nullptr) {
    g_sleep(milliseconds);
    return;
  }
  g_record->waits.push_back(milliseconds);
  // Counted after the push, so size 1 marks the first wait; the event is set before sleeping,
  // letting its listener act during that wait.
  if (g_record->waits.size() == 1 && g_record->release_on_first_wait != nullptr) {
    SetEvent(g_record->release_on_first_wait);
  }
  if (!g_record->skip_waits) g_sleep(milliseconds);
}

HANDLE WINAPI HookCreateFile(LPCWSTR path, DWORD access, DWORD sharing,
                             LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                             HANDLE template_file) {
  if (g_record != nullptr) {
    std::vector<std::wstring>& opens = g_record->first_opens;
    // Retries add flags but no path: three opens of one path leave one entry here and three in
    // open_flags.
    if (std::find(opens.begin(), opens.end(), path) == opens.end()) opens.push_back(path);
    g_record->open_flags.push_back(flags);
  }
  return g_create_file(path, access, sharing, attributes, disposition, flags, template_file);
}

}  // namespace

DeletionCallRecorder::DeletionCallRecorder()
    : sleep_("kernel32.dll", "Sleep", reinterpret_cast<void*>(&HookSleep)),
      create_file_("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&HookCreateFile)) {
  g_sleep = sleep_.Original<decltype(&Sleep)>();
  g_create_file = create_file_.Original<decltype(&CreateFileW)>();
}

DeletionCallRecorder::~DeletionCallRecorder() { Stop(); }

void DeletionCallRecorder::Start() { g_record = &record_; }

void DeletionCallRecorder::Stop() {
  // Another recorder's active recording is left alone.
  if (g_record == &record_) g_record = nullptr;
}
