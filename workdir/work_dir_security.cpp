// The work directory's security descriptor: a protected DACL for Administrators, LocalSystem,
// the creator-owner of what is made inside, the directory's owner, and the token's owner.
#include "workdir/work_dir_security.h"

#include <sddl.h>

#include "base/owner.h"
#include "base/local_memory.h"

namespace {

// The entries for Administrators, LocalSystem, CREATOR OWNER and OWNER RIGHTS, then the opening
// of the token owner's entry, which the owner SID text and ")" complete. OWNER RIGHTS grants the
// directory to whoever the file system makes its owner: here that is the token's owner, but on a
// network share it is the account the server knows the run by (the computer account for a run as
// LocalSystem, the server's own account for a local one), which the token's SIDs do not name
// there; without it that account could not write into the directory it created.
constexpr wchar_t kFixedEntries[] =
    L"D:PAI(A;;FA;;;BA)(A;OIIOCI;GA;;;BA)(A;;FA;;;SY)(A;OIIOCI;GA;;;SY)(A;OIIOCI;GA;;;CO)"
    L"(A;;FA;;;OW)(A;;FA;;;";
static_assert(sizeof(kFixedEntries) / sizeof(wchar_t) - 1 == 104);

// The process token opened for queries, held by token; false when it cannot be opened.
[[nodiscard]] bool OpenTokenForQuery(ObjectHandle& token) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
  token.Reset(opened);
  return true;
}

// False only when the volume that holds the base directory reports its flags without
// FILE_PERSISTENT_ACLS. A volume whose mount point or flags cannot be had may keep such lists,
// and then the directory would inherit whatever its parent grants: it gets the descriptor.
[[nodiscard]] bool VolumeMayKeepAcls(const wchar_t* base_directory) {
  BoundedString<260> volume_root;
  // Fills the mount point with a trailing backslash; the size is in units, terminator included.
  if (!GetVolumePathNameW(base_directory, volume_root.Data(), kPathCapacity)) return true;
  DWORD file_system_flags = 0;
  if (!GetVolumeInformationW(volume_root.Data(), nullptr, 0, nullptr, nullptr, &file_system_flags,
                             nullptr, 0)) {
    return true;
  }
  return (file_system_flags & FILE_PERSISTENT_ACLS) != 0;
}

}  // namespace

bool BuildWorkDirDescriptorText(const wchar_t* sid_text, BoundedString<300>& text) {
  text.Clear();
  if (!text.Append(kFixedEntries) || !text.Append(sid_text) || !text.Append(L")")) {
    // No system call failed here; the caller's outcome still needs an error that says why.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  return true;
}

bool QueryOwnerSidString(wchar_t** sid_text) {
  *sid_text = nullptr;
  ObjectHandle token;
  if (!OpenTokenForQuery(token)) return false;
  // Without a buffer the call fails and reports the size that the record needs.
  DWORD size_bytes = 0;
  GetTokenInformation(token.Get(), TokenOwner, nullptr, 0, &size_bytes);
  if (size_bytes == 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  const LocalMemory owner_record(LocalAlloc(LPTR, size_bytes));
  if (!owner_record) return false;
  if (!GetTokenInformation(token.Get(), TokenOwner, owner_record.Get(), size_bytes, &size_bytes)) {
    return false;
  }
  // Allocates the text for the caller, who releases it with LocalFree.
  const TOKEN_OWNER* const owner = static_cast<const TOKEN_OWNER*>(owner_record.Get());
  return ConvertSidToStringSidW(owner->Owner, sid_text) != FALSE;
}

// Out of line: inlined, its ways out would each take a copy of the caller's failure path.
[[gnu::noinline]] bool BuildWorkDirSecurity(const wchar_t* base_directory,
                                            PSECURITY_DESCRIPTOR* descriptor) {
  *descriptor = nullptr;
  if (!VolumeMayKeepAcls(base_directory)) return true;
  wchar_t* owner_sid = nullptr;
  if (!QueryOwnerSidString(&owner_sid)) return false;
  const LocalMemory owner_sid_text(owner_sid);
  BoundedString<300> text;
  if (!BuildWorkDirDescriptorText(owner_sid, text)) return false;
  // Allocates a self-relative descriptor, which the caller releases with LocalFree.
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(text.Data(), SDDL_REVISION_1,
                                                              descriptor, nullptr) != FALSE;
}
