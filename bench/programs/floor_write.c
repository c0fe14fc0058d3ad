/* The floor of the bootstrapper's write: a program of the build machine (Linux) that writes a
 * file as the bootstrapper writes its archive under Wine, and nothing more:
 *   - the source is mapped read-only and private, as Wine maps the bootstrapper's image;
 *   - the destination is created new (O_EXCL), so the kernel sees no truncation of it;
 *   - the file is written in pieces of 8 MiB, and before each write(2) one byte of every page of
 *     the piece is read, as Wine's WriteFile does when it checks the buffer: the pages are then
 *     in memory when the kernel copies them, and the page cache takes the file in large folios;
 *   - the file is closed and deleted, as the bootstrapper's cleanup deletes its archive.
 * Everything the program does is inside the time the benchmark takes of it.
 *   floor_write SOURCE DESTINATION      (exit 0 when every byte was written and the file
 *                                        deleted again; 1 otherwise)
 * Offsets and counts are 64-bit: a source past 2^31 bytes is written whole. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define PIECE_BYTES ((size_t)8 << 20)
#define PAGE_BYTES ((size_t)4096)

static int fail(const char* what, const char* path) {
  fprintf(stderr, "floor_write: %s %s: %s\n", what, path, strerror(errno));
  return 1;
}

/* Reads one byte of every page of the piece, as Wine does before it calls write(2). */
static void touch_pages(const unsigned char* piece, size_t count) {
  for (size_t offset = 0; offset < count; offset += PAGE_BYTES) {
    (void)*(const volatile unsigned char*)(piece + offset);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_write SOURCE DESTINATION\n");
    return 1;
  }
  const int source = open(argv[1], O_RDONLY);
  if (source < 0) return fail("cannot open", argv[1]);
  struct stat facts;
  if (fstat(source, &facts) != 0) return fail("cannot read the size of", argv[1]);
  const uint64_t size = (uint64_t)facts.st_size;
  const unsigned char* bytes = NULL;
  if (size != 0) {
    void* mapping = mmap(NULL, size, PROT_READ, MAP_PRIVATE, source, 0);
    if (mapping == MAP_FAILED) return fail("cannot map", argv[1]);
    bytes = mapping;
  }
  const int destination = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (destination < 0) return fail("cannot create", argv[2]);
  for (uint64_t offset = 0; offset < size;) {
    const uint64_t remaining = size - offset;
    const size_t piece = remaining < PIECE_BYTES ? (size_t)remaining : PIECE_BYTES;
    touch_pages(bytes + offset, piece);
    const ssize_t written = write(destination, bytes + offset, piece);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail("cannot write", argv[2]);
    offset += (uint64_t)written;
  }
  struct stat written_facts;
  if (fstat(destination, &written_facts) != 0) return fail("cannot read the size of", argv[2]);
  if ((uint64_t)written_facts.st_size != size) {
    fprintf(stderr, "floor_write: %s holds %lld of %llu bytes\n", argv[2],
            (long long)written_facts.st_size, (unsigned long long)size);
    return 1;
  }
  if (close(destination) != 0) return fail("cannot close", argv[2]);
  if (unlink(argv[2]) != 0) return fail("cannot delete", argv[2]);
  return 0;
}
