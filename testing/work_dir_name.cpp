// Test support: the name of a run's work directory.
#include "testing/work_dir_name.h"

namespace {

bool IsUpperHexDigit(wchar_t unit) {
  return (unit >= L'0' && unit <= L'9') || (unit >= L'A' && unit <= L'F');
}

}  // namespace

bool IsWorkDirectoryName(const std::wstring& name) {
  // The size test comes first and keeps the digit reads in range: 12 units are 3 for the prefix, 5
  // digits at units 3 to 7 and 4 for the ending at unit 8.
  if (name.size() != kWorkDirNameUnits - 1 || name.compare(0, 3, L"TQ_") != 0) return false;
  for (size_t index = 3; index < 8; ++index) {
    if (!IsUpperHexDigit(name[index])) return false;
  }
  return name.compare(8, 4, L".tmp") == 0;
}

bool IsWorkDirectoryPath(const std::wstring& path, const std::wstring& base) {
  if (path.size() != base.size() + kWorkDirNameUnits || path.compare(0, base.size(), base) != 0) {
    return false;
  }
  return path.back() == L'\\' &&
         IsWorkDirectoryName(path.substr(base.size(), kWorkDirNameUnits - 1));
}

std::wstring WorkDirectoryOf(const std::wstring& text, const std::wstring& folder) {
  const std::wstring head = L"\"" + folder;
  // A text shorter than head compares unequal, so the substr below starts inside text or at its
  // end.
  if (text.compare(0, head.size(), head) != 0) return std::wstring();
  // Units behind the first 13 are ignored; fewer than 13 make path too short, and the size test
  // refuses it.
  const std::wstring path = folder + text.substr(head.size(), kWorkDirNameUnits);
  if (!IsWorkDirectoryPath(path, folder)) return std::wstring();
  return path;
}
