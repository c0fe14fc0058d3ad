// Test support: a temporary folder per test, made and removed with the Windows API alone.
#include "testing/scratch_directory.h"

#include <atomic>

namespace {

std::wstring TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  // Returns the units stored without the terminator (with its trailing backslash), or the size
  // it needs when the buffer is too small: nothing is usable then.
  const DWORD units = GetTempPathW(MAX_PATH + 1, buffer);
  if (units > MAX_PATH) return std::wstring();
  return std::wstring(buffer, units);
}

}  // namespace

ScratchDirectory::ScratchDirectory(const std::wstring& name_hint) {
  static std::atomic<unsigned> counter{0};
  // Wine reuses process ids from one session to the next, so a folder left by an earlier run
  // may hold the name: the next number is taken then.
  const std::wstring base =
      TemporaryFolder() + name_hint + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (;;) {
    const std::wstring candidate = base + std::to_wstring(++counter);
    path_ = candidate + L"\\";  // on failure later steps fail visibly on a folder not there
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      created_ = true;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

ScratchDirectory::~ScratchDirectory() {
  if (!removed_) Remove(nullptr);
}

std::wstring ScratchDirectory::Track(const std::wstring& relative, bool is_directory) {
  const std::wstring full = path_ + relative;
  tracked_.push_back({full, is_directory});
  return full;
}

bool ScratchDirectory::RemoveTracked() {
  bool all_gone = true;
  for (const Entry& entry : tracked_) {
    if (!entry.is_directory && !DeleteFileW(entry.path.c_str())) {
      const DWORD error = GetLastError();
      all_gone = all_gone && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
  }
  for (auto entry = tracked_.rbegin(); entry != tracked_.rend(); ++entry) {
    if (entry->is_directory && !RemoveDirectoryW(entry->path.c_str())) {
      const DWORD error = GetLastError();
      all_gone = all_gone && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
  }
  tracked_.clear();
  return all_gone;
}

bool ScratchDirectory::RemoveWithContents() {
  removed_ = true;
  tracked_.clear();
  return RemoveTree(path_);
}

bool ScratchDirectory::Remove(std::vector<std::wstring>* leftovers) {
  removed_ = true;
  const bool tracked_gone = RemoveTracked();
  if (RemoveDirectoryW(path_.c_str())) return tracked_gone;
  const std::vector<std::wstring> names = ListDirectory(path_);
  RemoveTree(path_);
  if (leftovers != nullptr) *leftovers = names;
  return false;
}
