// NoAclFolder: a folder on a volume without FILE_PERSISTENT_ACLS, on either platform.
#pragma once

#include <memory>
#include <string>

#include "workdir/tests/wine_drive.h"

// Under Wine, a CD-ROM drive that Wine's mount manager maps to a given folder; on Windows, a new
// folder on the FAT32 or exFAT drive given to the suite runner with --fat-volume (Windows has
// no run-time drives, testing/platform.h, kRunTimeDrives), removed again when the object goes.
class NoAclFolder {
 public:
  // mapped_folder: the folder that Wine's drive shows (a scratch folder of the test).
  explicit NoAclFolder(const std::wstring& mapped_folder);
  ~NoAclFolder();
  NoAclFolder(const NoAclFolder&) = delete;
  NoAclFolder& operator=(const NoAclFolder&) = delete;

  bool IsReady() const { return !path_.empty(); }
  // Why there is no such folder, when there is not: a whole skip reason.
  const std::string& Failure() const { return failure_; }
  // The folder with its trailing backslash: the drive's root under Wine.
  const std::wstring& Path() const { return path_; }

 private:
  std::unique_ptr<WineCdromDrive> drive_;
  std::wstring made_folder_;
  std::wstring path_;
  std::string failure_;
};
