// The C library's own allocations land in the firmware heap, like every
// other: its reentrant entry points that the core runtime does not define
// itself (the formatter's number conversion allocates with them). Its own
// allocator must stay out of the image.
#include <stdlib.h>

extern "C" {

void* _calloc_r(struct _reent*, size_t count, size_t size) {
    return calloc(count, size);
}

void* _realloc_r(struct _reent*, void* ptr, size_t size) {
    return realloc(ptr, size);
}

}  // extern "C"
