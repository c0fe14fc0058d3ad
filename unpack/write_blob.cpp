// WriteBlobToFile: the blob goes straight from where it lies to the file, in bounded pieces.
#include "unpack/write_blob.h"

#include <windows.h>

#include "unpack/output_file.h"

namespace {

// WriteFile takes a 32-bit count; pieces of 8 MiB keep each call well inside it.
constexpr uint64_t kPieceBytes = 0x800000;
// The page size of x64 Windows, in which images are mapped.
constexpr uintptr_t kPageBytes = 0x1000;

uintptr_t PageStartAtOrAfter(uintptr_t address) {
  return (address + kPageBytes - 1) & ~(kPageBytes - 1);
}
uintptr_t PageStartAtOrBefore(uintptr_t address) { return address & ~(kPageBytes - 1); }

// True when the whole blob lies in one run of read-only pages of a mapped image, as a payload
// resource does: the only pages whose release below can never lose a byte (they are never
// written, and the system reads them again from the image file when they are touched again).
// Private memory handed in by anyone else is left alone.
[[nodiscard]] bool LiesInReadOnlyImagePages(const ResourceBlob& blob) {
  MEMORY_BASIC_INFORMATION region;  // filled whole by a call that returns non-zero
  if (VirtualQuery(blob.data, &region, sizeof(region)) == 0) return false;
  const uintptr_t region_end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  return region.Type == MEM_IMAGE && region.Protect == PAGE_READONLY &&
         blob.size <= region_end - reinterpret_cast<uintptr_t>(blob.data);
}

// Tells the system that the written pages [first_page, end_page) are no longer needed in the
// working set, so that the peak stays the same at any payload size. Both results are ignored:
// each call does nothing where the other one is the one that works, and neither can change a
// byte that was written.
void ReleaseWrittenPages(uintptr_t first_page, uintptr_t end_page) {
  void* const pages = reinterpret_cast<void*>(first_page);
  const SIZE_T page_bytes = end_page - first_page;
  // Windows: on pages that are not locked, VirtualUnlock removes them from the working set and
  // fails with ERROR_NOT_LOCKED. Clean image pages go to the standby list with their content
  // and come back from it, or from the file, if touched again. (Wine does nothing here.)
  static_cast<void>(VirtualUnlock(pages, page_bytes));
  // Wine: MEM_RESET drops the pages from the process (madvise MADV_DONTNEED on the file
  // mapping), and a touch reads them again from the image file. Windows refuses MEM_RESET on a
  // range mapped from a file, an image included, so there it changes nothing. (VirtualFree
  // frees only what VirtualAlloc reserved; DiscardVirtualMemory and OfferVirtualMemory serve
  // private memory and are missing before Windows 8.1.)
  static_cast<void>(VirtualAlloc(pages, page_bytes, MEM_RESET, PAGE_NOACCESS));
}

// Removes the partly written file and returns false with write_error as the last error.
bool AbandonFile(OutputFile& file, DWORD write_error) {
  file.Discard();
  SetLastError(write_error);
  return false;
}

}  // namespace

// Out of line: the archive and the setup share one copy.
[[gnu::noinline]] bool WriteBlobToFile(const ResourceBlob& blob, const wchar_t* path,
                                       FileHandle& hold) {
  OutputFile file;
  if (!file.Create(path)) return false;
  const uintptr_t blob_start = reinterpret_cast<uintptr_t>(blob.data);
  // Only whole pages of the blob are released, never the partial ones at its ends, which may
  // hold other bytes of the image; a page that two pieces share goes after the second one.
  // Where nothing may be released, no written page ever lies past the last address.
  uintptr_t unreleased_page = blob.size != 0 && LiesInReadOnlyImagePages(blob)
                                  ? PageStartAtOrAfter(blob_start)
                                  : UINTPTR_MAX;
  // Under Wine a fault at the start of a piece can map released pages of the piece before it
  // again: Linux maps the cached pages around a faulting one (its fault-around window, or a
  // whole large page-cache folio). So each release covers the range of the one before it too;
  // otherwise such pages would stay for the rest of the run, a few more at every piece.
  uintptr_t previous_release = unreleased_page;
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
    // WriteFile has taken the bytes into the file's cache when it returns.
    const uintptr_t written_page_end = PageStartAtOrBefore(blob_start + offset);
    if (written_page_end > unreleased_page) {
      const uintptr_t release_start = previous_release;
      previous_release = unreleased_page;
      unreleased_page = written_page_end;
      ReleaseWrittenPages(release_start, written_page_end);
    }
  }
  return file.Hold(hold);
}
