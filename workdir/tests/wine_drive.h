// WineCdromDrive: a drive letter that Wine's mount manager reports as a CD-ROM, mapped to a
// writable directory: a volume without FILE_PERSISTENT_ACLS on which directories can be made.
#pragma once

#include <string>

// The first drive letter, from Y: down, that names no drive; 0 when every letter is taken.
wchar_t FreeDriveLetter();

// Defines a drive letter through the mount manager's Wine extension (the one winecfg uses), so
// that the running mount manager knows it at once. Removed again when the object goes.
class WineCdromDrive {
 public:
  explicit WineCdromDrive(const std::wstring& directory);
  ~WineCdromDrive();
  WineCdromDrive(const WineCdromDrive&) = delete;
  WineCdromDrive& operator=(const WineCdromDrive&) = delete;

  bool IsDefined() const { return letter_ != 0; }
  // Why the drive could not be defined, when it was not.
  const std::string& Failure() const { return failure_; }
  // "X:\" for the drive's letter X.
  std::wstring Root() const { return std::wstring(1, letter_) + L":\\"; }

 private:
  wchar_t letter_ = 0;
  std::string failure_;
};
