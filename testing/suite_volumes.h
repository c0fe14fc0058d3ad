// The volumes that the suite runner (--fat-volume, --small-volume) and CTest hand to the test
// programs, each in an environment variable as the root of a drive ("X:\"; CTest gives the small
// volume's drive alone, "v:").
#pragma once

namespace suite_volumes {

// A volume without persistent ACLs (FAT32 or exFAT), for the run that must go on without a
// security descriptor there.
constexpr wchar_t kFatVolumeVariable[] = L"SORREL_TEST_FAT_VOLUME";
// A volume of at most 4 MiB that the resource writer's tests may fill.
constexpr wchar_t kSmallVolumeVariable[] = L"SORREL_TEST_SMALL_VOLUME";

}  // namespace suite_volumes
