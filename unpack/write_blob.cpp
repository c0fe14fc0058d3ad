// WriteBlobToFile: the blob goes straight from where it lies to the file, in bounded pieces.
#include "unpack/write_blob.h"

#include <windows.h>

#include "unpack/output_file.h"

namespace {

// WriteFile takes a 32-bit count; pieces of 8 MiB keep each call well inside it.
constexpr uint64_t kPieceBytes = 0x800000;

}  // namespace

bool WriteBlobToFile(const ResourceBlob& blob, const wchar_t* path) {
  OutputFile file;
  if (!file.Create(path)) return false;
  for (uint64_t offset = 0; offset < blob.size;) {
    const uint64_t remaining = blob.size - offset;
    const DWORD piece_bytes = static_cast<DWORD>(remaining < kPieceBytes ? remaining : kPieceBytes);
    DWORD written_bytes = 0;
    if (!WriteFile(file.Handle(), blob.data + offset, piece_bytes, &written_bytes, nullptr)) {
      const DWORD write_error = GetLastError();
      // The partial file goes when it closes; if marking fails it stays, and nothing else helps.
      static_cast<void>(file.DeleteOnClose());
      file.Close();
      SetLastError(write_error);
      return false;
    }
    // A successful WriteFile on a file opened without overlapping writes the whole piece.
    offset += piece_bytes;
  }
  return true;
}
