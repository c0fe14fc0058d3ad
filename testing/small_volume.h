// Test support: the small volume that CTest's unpack_small_volume fixture mounts (a 1 MiB tmpfs
// mapped to a drive of the test prefix, see unpack/tests/small_volume.sh), and filling it.
#pragma once

#include <string>

// The small volume's root, from UNPACK_SMALL_VOLUME, or empty when the fixture could not map
// one (mounting needs root) or the test was not given it.
std::wstring SmallVolumeRoot();

// Fills the volume with one file: large writes first, then smaller ones down to single bytes,
// until none goes in. False when the file cannot be created.
bool FillVolume(const std::wstring& filler_path);
