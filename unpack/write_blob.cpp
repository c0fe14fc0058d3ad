// WriteBlobToFile: the blob goes straight from where it lies to the file, in bounded pieces.
#include "unpack/write_blob.h"

#include <windows.h>

#include "unpack/output_file.h"

namespace {

// WriteFile takes a 32-bit count; pieces of 8 MiB keep each call well inside it.
constexpr uint64_t kPieceBytes = 0x800000;

// Removes the partly written file and returns false with write_error as the last error. If the
// marking fails the partial file stays; nothing else would help.
bool AbandonFile(OutputFile& file, DWORD write_error) {
  static_cast<void>(file.DeleteOnClose());
  file.Close();
  SetLastError(write_error);
  return false;
}

}  // namespace

bool WriteBlobToFile(const ResourceBlob& blob, const wchar_t* path) {
  OutputFile file;
  if (!file.Create(path)) return false;
  for (uint64_t offset = 0; offset < blob.size;) {
    const uint64_t remaining = blob.size - offset;
    const DWORD piece_bytes = static_cast<DWORD>(remaining < kPieceBytes ? remaining : kPieceBytes);
    DWORD written_bytes = 0;
    if (!WriteFile(file.Handle(), blob.data + offset, piece_bytes, &written_bytes, nullptr)) {
      return AbandonFile(file, GetLastError());
    }
    // A volume that can take only part of a piece may report success with a short count (Wine
    // does); the next call writes the rest or reports the volume full, so a truncated file is
    // never taken as written. A call that writes nothing at all would never end the loop.
    if (written_bytes == 0) return AbandonFile(file, ERROR_WRITE_FAULT);
    offset += written_bytes;
  }
  return true;
}
