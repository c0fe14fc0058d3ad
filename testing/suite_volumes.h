// What the suite runner (--fat-volume, --small-volume, --second-user, --network-share) and CTest
// hand to the test programs, each in an environment variable: volumes as the root of a drive
// ("X:\"; CTest gives the small volume's drive alone, "v:"), a share as a UNC folder.
#pragma once

namespace suite_volumes {

// A volume without persistent ACLs (FAT32 or exFAT), for the run that must go on without a
// security descriptor there.
constexpr wchar_t kFatVolumeVariable[] = L"SORREL_TEST_FAT_VOLUME";
// A volume of at most 4 MiB that the resource writer's tests may fill.
constexpr wchar_t kSmallVolumeVariable[] = L"SORREL_TEST_SMALL_VOLUME";
// A second local standard user, who must not reach what a run writes: the name, and its password,
// which the runner never takes on its command line (it stays in the environment the runner was
// started with, where the machine's own setup put it).
constexpr wchar_t kSecondUserVariable[] = L"SORREL_TEST_SECOND_USER";
constexpr wchar_t kSecondUserPasswordVariable[] = L"SORREL_TEST_SECOND_USER_PASSWORD";
// A folder on an SMB share ("\\server\share\folder") from which a whole run is made.
constexpr wchar_t kNetworkShareVariable[] = L"SORREL_TEST_NETWORK_SHARE";

}  // namespace suite_volumes
