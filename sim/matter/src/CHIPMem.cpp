#include "lib/support/CHIPMem.h"

#include <stdlib.h>

namespace chip {
namespace Platform {

// The firmware heap needs no set-up; its allocator stops the firmware when
// it runs out, so none of these returns null.
CHIP_ERROR MemoryInit(void*, size_t) { return CHIP_NO_ERROR; }
void MemoryShutdown() {}
void* MemoryAlloc(size_t size) { return malloc(size); }
void* MemoryCalloc(size_t num, size_t size) { return calloc(num, size); }
void* MemoryRealloc(void* p, size_t size) { return realloc(p, size); }
void MemoryFree(void* p) { free(p); }

}  // namespace Platform
}  // namespace chip
