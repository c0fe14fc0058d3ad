// What the compiler expects from an image that links no C runtime: memset and memcpy for zeroed
// aggregates and structure copies, and the handler of a call to a pure virtual function.
#include <stddef.h>

#include "text/bounded_string.h"

extern "C" {

void* memset(void* destination, int value, size_t count) {
  return FillBytes(destination, value, count);
}

// Kept a loop: the optimiser must not turn it back into a call to memcpy itself.
__attribute__((no_builtin("memcpy"))) void* memcpy(void* destination, const void* source,
                                                   size_t count) {
  volatile unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  for (size_t index = 0; index < count; ++index) to[index] = from[index];
  return destination;
}

// Only reachable through a broken object: stop the process rather than call through nothing.
[[noreturn]] void __cxa_pure_virtual() { __builtin_trap(); }

}  // extern "C"
