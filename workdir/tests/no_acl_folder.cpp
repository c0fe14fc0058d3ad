// A folder on a volume without persistent ACLs: Wine's CD-ROM drive, or the given FAT drive.
#include "workdir/tests/no_acl_folder.h"

#include <windows.h>

#include "testing/platform.h"
#include "testing/suite_volumes.h"

NoAclFolder::NoAclFolder(const std::wstring& mapped_folder) {
  if (platform::IsWine()) {
    drive_ = std::make_unique<WineCdromDrive>(mapped_folder);
    if (!drive_->IsDefined()) {
      failure_ = "no volume without persistent ACLs: " + drive_->Failure();
      return;
    }
    path_ = drive_->Root();
    return;
  }
  wchar_t root[MAX_PATH] = {};
  const DWORD units = GetEnvironmentVariableW(suite_volumes::kFatVolumeVariable, root, MAX_PATH);
  if (units == 0 || units >= MAX_PATH) {
    failure_ = std::string(platform::kOnlyWindowsReason) +
               ": no FAT32 or exFAT drive given: run the suite runner with --fat-volume X:";
    return;
  }
  DWORD flags = 0;
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      (flags & FILE_PERSISTENT_ACLS) != 0) {
    failure_ =
        "no volume without persistent ACLs: the drive given with --fat-volume keeps ACLs "
        "or cannot be read";
    return;
  }
  const std::wstring folder = std::wstring(root) + L"sorrel_no_acl_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(GetTickCount64()) + L"\\";
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    failure_ =
        "no volume without persistent ACLs: no folder could be made on the drive given "
        "with --fat-volume";
    return;
  }
  made_folder_ = folder;
  path_ = folder;
}

NoAclFolder::~NoAclFolder() {
  // RemoveDirectoryW removes only an empty directory, so a test has to delete its contents first.
  if (!made_folder_.empty()) RemoveDirectoryW(made_folder_.c_str());
}
