// Test support: nested folders of an exact path length.
#include "testing/exact_length_folder.h"

#include <windows.h>

#include <algorithm>

std::wstring Extended(const std::wstring& path) { return L"\\\\?\\" + path; }

ExactLengthFolder::ExactLengthFolder(const std::wstring& parent, size_t total_units) {
  std::wstring path = parent;
  while (path.size() < total_units) {
    // The units left for a name; a remainder of one would leave room for a backslash alone.
    size_t name_units = std::min<size_t>(total_units - path.size() - 1, 200);
    if (total_units - path.size() - 1 - name_units == 1) --name_units;
    if (name_units == 0) return;
    path += std::wstring(name_units, L'd') + L"\\";
    if (!CreateDirectoryW(Extended(path).c_str(), nullptr)) return;
    levels_.push_back(path);
  }
  created_ = path.size() == total_units && !levels_.empty();
}

bool ExactLengthFolder::Remove() {
  bool removed = true;
  while (!levels_.empty()) {
    removed = RemoveDirectoryW(Extended(levels_.back()).c_str()) && removed;
    levels_.pop_back();
  }
  created_ = false;
  return removed;
}
