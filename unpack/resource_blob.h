// ResourceBlob: where a locked resource's bytes lie in the mapped image, and how many there are.
#pragma once

#include <stdint.h>

// Null data and size 0 mean that nothing was found; a found resource always has a size.
// The bytes belong to the image and are never written, copied or freed.
struct ResourceBlob {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};
