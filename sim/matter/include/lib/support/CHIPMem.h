// The stack's memory calls: the firmware heap, which never returns null.
#pragma once

#include <stddef.h>

#include <new>
#include <utility>

#include "lib/core/CHIPError.h"

namespace chip {
namespace Platform {

CHIP_ERROR MemoryInit(void* buf = nullptr, size_t bufSize = 0);
void MemoryShutdown();
void* MemoryAlloc(size_t size);
void* MemoryCalloc(size_t num, size_t size);
void* MemoryRealloc(void* p, size_t size);
void MemoryFree(void* p);

template <typename T, typename... Args>
T* New(Args&&... args) {
    void* p = MemoryAlloc(sizeof(T));
    return new (p) T(std::forward<Args>(args)...);
}

template <typename T>
void Delete(T* p) {
    if (p == nullptr) {
        return;
    }
    p->~T();
    MemoryFree(p);
}

}  // namespace Platform
}  // namespace chip
