#include "qoro_hal_memory.h"

#include "qoro/core/qoro_check.h"

// The heap section follows the zero-initialised data; the linker script
// gives its start and its size.
extern "C" uint8_t __heap_start__[];
#if QORO_HOST
// The host loader cannot place an absolute symbol; the board gives the size.
extern "C" const size_t __heap_size_bytes__;
#define QORO_HEAP_SIZE __heap_size_bytes__
#else
extern "C" uint8_t __heap_size__[];
#define QORO_HEAP_SIZE ((size_t)__heap_size__)
#endif

void qoro_hal_memory_init(void) {}

void* qoro_hal_memory_alloc(size_t) {
    return nullptr;
}

size_t qoro_hal_memory_get_free(void) {
    return 0;
}

size_t qoro_hal_memory_max_pool_block(void) {
    return 0;
}

const QoroHalMemoryRegion* qoro_hal_memory_get_region(uint32_t index) {
    static QoroHalMemoryRegion memory_regions[] = {{__heap_start__, QORO_HEAP_SIZE}};
    qoro_check(index == QoroHalMemoryRegionIdHeap);
    return &memory_regions[index];
}

QoroHalMemoryHeapTrackMode qoro_hal_memory_get_heap_track_mode(void) {
    return QoroHalMemoryHeapTrackModeNone;
}
