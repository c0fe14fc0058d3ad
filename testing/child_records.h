// The environment variables that name the files in which the child programs
// (testing/children/) record what they were given; the tests set them, the children read them.
#pragma once

// The setup stand-ins (recording_child, gated_child): their command line.
constexpr wchar_t kRecordVariable[] = L"FIXTURE_CHILD_RECORD";
// The previous version's setup (previous_version_setup): its command line.
constexpr wchar_t kPatcherRecordVariable[] = L"FIXTURE_PATCHER_RECORD";
// The gated child, optionally: the DACL of the folder it runs from.
constexpr wchar_t kDaclRecordVariable[] = L"E2E_CHILD_DACL_RECORD";
