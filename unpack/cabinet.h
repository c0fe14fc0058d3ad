// ExpandCabinet: writes the first file of a Microsoft Cabinet through the system's cabinet.dll.
#pragma once

// True when the cabinet's first file was written completely to destination_path, given the
// cabinet entry's creation time and attributes, and flushed; false leaves nothing at
// destination_path. Both paths are terminated UTF-16 paths of at most 259 units.
[[nodiscard]] bool ExpandCabinet(const wchar_t* cabinet_path, const wchar_t* destination_path);
