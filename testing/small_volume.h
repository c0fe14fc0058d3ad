// Test support: the small volume that CTest's small_volume fixture mounts (a 1 MiB tmpfs mapped
// to a drive of the test prefix, see testing/small_volume.sh) or the suite runner is given, and
// filling it.
#pragma once

#include <string>

// The small volume's root ("X:\"), from SORREL_TEST_SMALL_VOLUME, or empty when the fixture
// could not map one (mounting needs root) or the test was not given it.
std::wstring SmallVolumeRoot();

// Why a check that needs the small volume skips without it: under Wine, CTest's fixture could not
// mount it; on Windows, the suite runner was not given one (platform.h, kOnlyWindowsReason).
std::string NoSmallVolumeReason();

// Fills the volume with one file: large writes first, then smaller ones down to single bytes,
// until none goes in. False when the file cannot be created.
bool FillVolume(const std::wstring& filler_path);
