/* Memory regions of the core runtime. There is no secondary memory pool. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} QoroHalMemoryRegion;

/* Doubles as the index for qoro_hal_memory_get_region, which fails its check on another value
   before it reads its one-entry table. */
typedef enum {
    QoroHalMemoryRegionIdHeap = 0,
} QoroHalMemoryRegionId;

typedef enum {
    QoroHalMemoryHeapTrackModeNone = 0,
    QoroHalMemoryHeapTrackModeMain = 1,
    QoroHalMemoryHeapTrackModeTree = 2,
    QoroHalMemoryHeapTrackModeAll = 3,
} QoroHalMemoryHeapTrackMode;

void qoro_hal_memory_init(void);
/* Returns null whatever the size, so a caller needs another source of memory. */
void* qoro_hal_memory_alloc(size_t size);
size_t qoro_hal_memory_get_free(void);
size_t qoro_hal_memory_max_pool_block(void);
/* The result points to static storage and must not be freed. */
const QoroHalMemoryRegion* qoro_hal_memory_get_region(uint32_t index);
QoroHalMemoryHeapTrackMode qoro_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
