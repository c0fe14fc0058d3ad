/* The floor of the bootstrapper's write: a program of the build machine (Linux) that writes a
 * file to a new one straight from a read-only private mapping of it, in pieces of 8 MiB, as the
 * bootstrapper writes its payload from its mapped image under Wine (one write(2) per piece from
 * a MAP_PRIVATE mapping of the image file). Nothing is copied into a buffer first and nothing is
 * released after a piece: what is left is the kernel's cost of the write from a mapping.
 *   mapped_write SOURCE DESTINATION      (exit 0 when every byte was written; 1 otherwise)
 * Offsets and counts are 64-bit: a source past 2^31 bytes is written whole. */
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define PIECE_BYTES ((size_t)8 << 20)

static int fail(const char* what, const char* path) {
  fprintf(stderr, "mapped_write: %s %s: %s\n", what, path, strerror(errno));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: mapped_write SOURCE DESTINATION\n");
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
  const int destination = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (destination < 0) return fail("cannot create", argv[2]);
  for (uint64_t offset = 0; offset < size;) {
    const uint64_t remaining = size - offset;
    const size_t piece = remaining < PIECE_BYTES ? (size_t)remaining : PIECE_BYTES;
    const ssize_t written = write(destination, bytes + offset, piece);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail("cannot write", argv[2]);
    offset += (uint64_t)written;
  }
  if (close(destination) != 0) return fail("cannot close", argv[2]);
  return 0;
}
