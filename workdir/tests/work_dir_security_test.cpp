// The work directory's security: the owner SID text, the descriptor text, and the descriptor
// read back entry by entry. Wine keeps no access-control lists on files (testing/platform.h,
// kFileAccessControlLists), so the descriptor is examined itself here; windows_checks_tests
// reads back the DACL that Windows stored for a real run's work directory.
#include "workdir/work_dir_security.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scratch_directory.h"
#include "workdir/tests/no_acl_folder.h"
#include "workdir/tests/wine_drive.h"

namespace {

constexpr wchar_t kFixedEntries[] =
    L"D:PAI(A;;FA;;;BA)(A;OIIOCI;GA;;;BA)(A;;FA;;;SY)(A;OIIOCI;GA;;;SY)(A;OIIOCI;GA;;;CO)"
    L"(A;;FA;;;OW)(A;;FA;;;";
// What OIIOCI spells in the descriptor text: files and subdirectories inherit the entry, while the
// directory itself is not governed by it.
constexpr BYTE kInheritedOnly = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;

// The token owner of this process, read here without the code under test.
std::vector<BYTE> TokenOwnerRecord() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // Without a buffer this call is expected to fail and only delivers the size; a size still 0
  // afterwards counts as a failure below.
  GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
  std::vector<BYTE> record(size);
  if (size == 0 || !GetTokenInformation(token, TokenOwner, record.data(), size, &size)) {
    record.clear();
  }
  CloseHandle(token);
  // The record's Owner points into the record's own buffer. Returning the vector keeps that
  // buffer, but a copy would still point into the first one, so callers keep this vector alive
  // while they use the SID.
  return record;
}

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"";
  const std::wstring copy = text;
  LocalFree(text);
  return copy;
}

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  // The buffer starts at the largest size a SID can have and is cut to the bytes actually written.
  sid.resize(size);
  return sid;
}

TEST(QueryOwnerSidStringTest, GivesTheTokenOwnerAsText) {
  const std::vector<BYTE> owner = TokenOwnerRecord();
  ASSERT_FALSE(owner.empty());
  const std::wstring expected = SidText(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner);
  ASSERT_FALSE(expected.empty());

  wchar_t* sid_text = reinterpret_cast<wchar_t*>(0x1);
  ASSERT_TRUE(QueryOwnerSidString(&sid_text));
  ASSERT_NE(sid_text, nullptr);
  EXPECT_EQ(std::wstring(sid_text), expected);
  // The text belongs to the caller and comes from LocalAlloc; LocalFree returns null when it has
  // freed the block.
  EXPECT_EQ(LocalFree(sid_text), nullptr);
}

TEST(BuildWorkDirDescriptorTextTest, ComposesTheFixedEntriesTheSidAndTheClosingBracket) {
  struct Case {
    const char* name;
    std::wstring sid;
    bool expected;
  };
  const Case cases[] = {
      {"an ordinary user SID", L"S-1-5-21-1004336348-1177238915-682003330-512", true},
      // The longest SID text there can be: 15 sub-authorities of 4294967295 behind the largest
      // authority.
      {"the longest SID",
       L"S-1-281474976710655" +
           [] {
             std::wstring tail;
             for (int index = 0; index < 15; ++index) tail += L"-4294967295";
             return tail;
           }(),
       true},
      {"the longest SID text that fits: 194 units", L"S-1-5-21" + std::wstring(186, L'9'), true},
      {"one unit too long", L"S-1-5-21" + std::wstring(187, L'9'), false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    BoundedString<300> text;
    SetLastError(0xDEADBEEF);
    ASSERT_EQ(BuildWorkDirDescriptorText(row.sid.c_str(), text), row.expected);
    if (row.expected) {
      const std::wstring expected = std::wstring(kFixedEntries) + row.sid + L")";
      EXPECT_EQ(std::wstring(text.Data()), expected);
      EXPECT_EQ(GetLastError(), 0xDEADBEEFu);
      EXPECT_LE(expected.size(), 299u);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
  }
}

TEST(BuildWorkDirDescriptorTextTest, FixedPartsTakeOneHundredAndFiveUnits) {
  BoundedString<300> text;
  ASSERT_TRUE(BuildWorkDirDescriptorText(L"", text));
  EXPECT_EQ(text.Length(), 105u);
}

using BuildWorkDirSecurityTest = ScratchTest;

TEST_F(BuildWorkDirSecurityTest, MakesAProtectedAutoInheritedDaclWithTheSevenEntries) {
  ASSERT_TRUE(IsDirectory(scratch_.Path()));
  const std::vector<BYTE> owner_record = TokenOwnerRecord();
  ASSERT_FALSE(owner_record.empty());
  const PSID owner = reinterpret_cast<const TOKEN_OWNER*>(owner_record.data())->Owner;

  PSECURITY_DESCRIPTOR descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(0x1);
  ASSERT_TRUE(BuildWorkDirSecurity(scratch_.Path().c_str(), &descriptor));
  ASSERT_NE(descriptor, nullptr);
  EXPECT_TRUE(IsValidSecurityDescriptor(descriptor));

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_EQ(control,
            SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_SELF_RELATIVE);

  // Only the DACL: no owner, no group, no system ACL.
  PSID named = reinterpret_cast<PSID>(0x1);
  BOOL defaulted = TRUE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &named, &defaulted));
  EXPECT_EQ(named, nullptr);
  ASSERT_TRUE(GetSecurityDescriptorGroup(descriptor, &named, &defaulted));
  EXPECT_EQ(named, nullptr);

  BOOL present = FALSE;
  PACL dacl = nullptr;
  defaulted = TRUE;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 7);

  const std::vector<BYTE> administrators = WellKnownSid(WinBuiltinAdministratorsSid);
  const std::vector<BYTE> local_system = WellKnownSid(WinLocalSystemSid);
  const std::vector<BYTE> creator_owner = WellKnownSid(WinCreatorOwnerSid);
  const std::vector<BYTE> owner_rights = WellKnownSid(WinCreatorOwnerRightsSid);
  struct Entry {
    const char* name;
    BYTE flags;
    ACCESS_MASK mask;
    PSID sid;
  };
  const Entry entries[] = {
      {"Administrators, the directory", 0, FILE_ALL_ACCESS, PSID(administrators.data())},
      {"Administrators, inherited", kInheritedOnly, GENERIC_ALL, PSID(administrators.data())},
      {"LocalSystem, the directory", 0, FILE_ALL_ACCESS, PSID(local_system.data())},
      {"LocalSystem, inherited", kInheritedOnly, GENERIC_ALL, PSID(local_system.data())},
      {"CREATOR OWNER, inherited", kInheritedOnly, GENERIC_ALL, PSID(creator_owner.data())},
      {"OWNER RIGHTS, the directory", 0, FILE_ALL_ACCESS, PSID(owner_rights.data())},
      {"token owner, the directory", 0, FILE_ALL_ACCESS, owner},
  };
  for (DWORD index = 0; index < 7; ++index) {
    const Entry& row = entries[index];
    SCOPED_TRACE(row.name);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, index, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, row.flags);
    EXPECT_EQ(allowed->Mask, row.mask);
    const PSID sid = PSID(&allowed->SidStart);
    EXPECT_TRUE(EqualSid(sid, row.sid)) << "SID " << testing::PrintToString(SidText(sid));
  }
  EXPECT_EQ(LocalFree(descriptor), nullptr);
}

TEST_F(BuildWorkDirSecurityTest, GivesNoDescriptorOnAVolumeWithoutPersistentAcls) {
  ASSERT_TRUE(IsDirectory(scratch_.Path()));
  const NoAclFolder folder(scratch_.Path());
  if (!folder.IsReady()) GTEST_SKIP() << folder.Failure();
  DWORD flags = 0;
  wchar_t volume_root[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumePathNameW(folder.Path().c_str(), volume_root, MAX_PATH));
  ASSERT_TRUE(GetVolumeInformationW(volume_root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
  ASSERT_EQ(flags & FILE_PERSISTENT_ACLS, 0u);

  PSECURITY_DESCRIPTOR descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(0x1);
  EXPECT_TRUE(BuildWorkDirSecurity(folder.Path().c_str(), &descriptor));
  EXPECT_EQ(descriptor, nullptr);
}

// A volume that may keep access-control lists, as far as anyone can tell, gets the protected
// descriptor rather than whatever its parent would pass on.
TEST_F(BuildWorkDirSecurityTest, GivesTheDescriptorWhenTheVolumeCannotBeQueried) {
  const wchar_t letter = FreeDriveLetter();
  ASSERT_NE(letter, 0);
  const std::wstring base = std::wstring(1, letter) + L":\\nowhere\\";
  DWORD flags = 0;
  ASSERT_FALSE(GetVolumeInformationW((std::wstring(1, letter) + L":\\").c_str(), nullptr, 0,
                                     nullptr, nullptr, &flags, nullptr, 0));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(BuildWorkDirSecurity(base.c_str(), &descriptor));
  ASSERT_NE(descriptor, nullptr);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 7);  // the entries of the protected descriptor above
  EXPECT_EQ(LocalFree(descriptor), nullptr);
}

}  // namespace
