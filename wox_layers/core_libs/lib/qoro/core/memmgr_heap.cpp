// The heap: first fit over an address-ordered free list, blocks merged on
// every free. Block headers hold 32-bit offsets, so a header is 8 bytes on
// every build and the figures are the device's.
#include <cstring>

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/memmgr_i.h"
#include "qoro/core/qoro_check.h"
#include "qoro_hal_memory.h"
#include "si91x_device.h"
#include "task.h"

namespace {

// `size` has to stay the second word: usable_size in memmgr.cpp reads the word just before the
// pointer it is given and masks bit 31 off. While a block is allocated, next_free is 0, which
// vPortFree asserts.
struct BlockLink {
    uint32_t next_free;  // offset of the next free block from `origin`; 0: none
    uint32_t size;       // whole block, header included; bit 31: allocated
};
static_assert(sizeof(BlockLink) == 8, "the heap's block header is 8 bytes");

constexpr size_t kHeapStructSize = sizeof(BlockLink);
constexpr size_t kAlignment = 8;
// A block is split only if more than this is left over, so the smallest remainder is 24 bytes.
constexpr size_t kMinimumBlockSize = kHeapStructSize * 2;
constexpr uint32_t kAllocatedBit = 0x80000000u;

const QoroHalMemoryRegion* heap_region = nullptr;
uint8_t* origin = nullptr;  // one header below the first block: offsets are never 0
uint8_t* heap_base = nullptr;
size_t heap_span = 0;
// The list head lies outside the heap; its size stays 0 and no block is ever merged into it.
BlockLink start_link = {0, 0};
// Null until the first allocation sets the heap up; then a zero-sized header at the top that ends
// the list and is never handed out.
BlockLink* end_marker = nullptr;
size_t free_bytes_remaining = 0;
size_t minimum_ever_free_bytes = 0;

BlockLink* block_at(uint32_t offset) {
    return offset == 0 ? nullptr : reinterpret_cast<BlockLink*>(origin + offset);
}

uint32_t offset_of(const BlockLink* block) {
    return block == nullptr
               ? 0u
               : static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - origin);
}

BlockLink* next_of(const BlockLink* block) {
    return block_at(block->next_free);
}

// Called by the first pvPortMalloc with the tasks suspended. The marker and the alignment come off
// the region: in the test, 205348 bytes give one free block of 205336, with 8 bytes gone to the
// marker and 4 to alignment.
void heap_init() {
    heap_region = qoro_hal_memory_get_region(QoroHalMemoryRegionIdHeap);
    qoro_check(heap_region != nullptr);
    auto address = reinterpret_cast<uintptr_t>(heap_region->start);
    size_t size = heap_region->size_bytes;
    const uintptr_t aligned = (address + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1);
    size -= aligned - address;
    heap_base = reinterpret_cast<uint8_t*>(aligned);
    heap_span = size;
    origin = heap_base - kHeapStructSize;
    const uintptr_t end =
        (aligned + size - kHeapStructSize) & ~static_cast<uintptr_t>(kAlignment - 1);
    end_marker = reinterpret_cast<BlockLink*>(end);
    end_marker->size = 0;
    end_marker->next_free = 0;
    auto* first = reinterpret_cast<BlockLink*>(heap_base);
    first->size = static_cast<uint32_t>(end - aligned);
    first->next_free = offset_of(end_marker);
    start_link.next_free = offset_of(first);
    start_link.size = 0;
    free_bytes_remaining = first->size;
    minimum_ever_free_bytes = first->size;
}

// Finds the last free block below the new one, then merges downwards and upwards. The block must
// not be in the list yet and bit 31 of its size must be clear, since the address sums use the size
// as it is.
void insert_into_free_list(BlockLink* block) {
    BlockLink* iterator = &start_link;
    while (next_of(iterator) != nullptr && next_of(iterator) < block) {
        iterator = next_of(iterator);
    }
    if (iterator != &start_link && reinterpret_cast<uint8_t*>(iterator) + iterator->size ==
                                       reinterpret_cast<uint8_t*>(block)) {
        iterator->size += block->size;
        block = iterator;
    }
    BlockLink* next = next_of(iterator);
    if (next != nullptr &&
        reinterpret_cast<uint8_t*>(block) + block->size == reinterpret_cast<uint8_t*>(next)) {
        if (next != end_marker) {
            block->size += next->size;
            block->next_free = next->next_free;
        } else {
            block->next_free = offset_of(end_marker);
        }
    } else {
        block->next_free = offset_of(next);
    }
    // After a downward merge both are the same block, and this line would link it to itself.
    if (iterator != block) {
        iterator->next_free = offset_of(block);
    }
}

bool in_exception() {
    return __get_IPSR() != 0;
}

}  // namespace

extern "C" {

void* pvPortMalloc(size_t size) {
    // Suspending the tasks does not hold off interrupts, so a call from one could meet a
    // half-changed list.
    if (in_exception()) {
        qoro_crash("memmgt in ISR");
    }
    void* result = nullptr;
    vTaskSuspendAll();
    if (end_marker == nullptr) {
        heap_init();
    }
    // Bit 31 is the allocated mark, so larger requests end in the crash below. The limit also
    // keeps the rounding sum from wrapping in 32 bits.
    if (size != 0 && (size & kAllocatedBit) == 0) {
        // Header added, then rounded up to 8: a request of 1 gives 16, 9 gives 24, 100 gives 112.
        const size_t wanted = (size + kHeapStructSize + kAlignment - 1) & ~(kAlignment - 1);
        if (wanted <= free_bytes_remaining) {
            BlockLink* previous = &start_link;
            BlockLink* block = next_of(previous);
            // Stops at the marker at the latest, whose next_free is 0. The free total may suffice
            // while no single block does; then the result stays null.
            while (block->size < wanted && block->next_free != 0) {
                previous = block;
                block = next_of(block);
            }
            if (block != end_marker) {
                // Unlinked before the split: if the block were still listed when cut to `wanted`,
                // insert_into_free_list would merge the rest straight back into it.
                previous->next_free = block->next_free;
                if (block->size - wanted > kMinimumBlockSize) {
                    auto* rest =
                        reinterpret_cast<BlockLink*>(reinterpret_cast<uint8_t*>(block) + wanted);
                    configASSERT((reinterpret_cast<uintptr_t>(rest) & (kAlignment - 1)) == 0);
                    rest->size = static_cast<uint32_t>(block->size - wanted);
                    block->size = static_cast<uint32_t>(wanted);
                    insert_into_free_list(rest);
                }
                // Counts the whole block, with up to 16 bytes left unsplit, and has to come before
                // the allocated bit changes the size.
                free_bytes_remaining -= block->size;
                if (free_bytes_remaining < minimum_ever_free_bytes) {
                    minimum_ever_free_bytes = free_bytes_remaining;
                }
                block->size |= kAllocatedBit;
                block->next_free = 0;
                result = reinterpret_cast<uint8_t*>(block) + kHeapStructSize;
            }
        }
    }
    (void)xTaskResumeAll();
    qoro_assert((reinterpret_cast<uintptr_t>(result) & (kAlignment - 1)) == 0);
    if (result == nullptr) {
        qoro_crash(size == 0 ? "malloc(0)" : "out of memory");
    }
    std::memset(result, 0, size);
    return result;
}

void vPortFree(void* ptr) {
    if (in_exception()) {
        qoro_crash("memmgt in ISR");
    }
    if (ptr == nullptr) {
        return;
    }
    auto* block = reinterpret_cast<BlockLink*>(static_cast<uint8_t*>(ptr) - kHeapStructSize);
    // A second free of a block stops here, because the first one cleared bit 31.
    configASSERT((block->size & kAllocatedBit) != 0);
    configASSERT(block->next_free == 0);
    block->size &= ~kAllocatedBit;
    vTaskSuspendAll();
    qoro_assert(static_cast<uint8_t*>(ptr) >= heap_base &&
                static_cast<uint8_t*>(ptr) < heap_base + heap_span);
    qoro_assert(block->size >= kHeapStructSize);
    qoro_assert(block->size - kHeapStructSize < heap_region->size_bytes);
    free_bytes_remaining += block->size;
    // Wiped before the insertion, because a merge can enlarge this size to cover the neighbour as
    // well.
    std::memset(ptr, 0, block->size - kHeapStructSize);
    insert_into_free_list(block);
    (void)xTaskResumeAll();
}

size_t xPortGetFreeHeapSize(void) {
    return free_bytes_remaining;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return minimum_ever_free_bytes;
}

size_t xPortGetTotalHeapSize(void) {
    // Needs an earlier allocation, since that is what fetches the region.
    qoro_assert(heap_region != nullptr);
    return heap_region->size_bytes;
}

size_t memmgr_heap_get_max_free_block(void) {
    size_t largest = 0;
    vTaskSuspendAll();
    for (BlockLink* block = next_of(&start_link); block != nullptr && block != end_marker;
         block = next_of(block)) {
        if (block->size > largest) {
            largest = block->size;
        }
    }
    (void)xTaskResumeAll();
    return largest;
}

// A copy of the free list, list head first, end marker left out; the
// caller frees it. Taken in one suspension, so it is a snapshot.
MemmgrFreeBlock* __memmgr_heap_free_list_copy(size_t* count) {
    // Held over both walks and the allocation between them, whose own suspension nests inside this
    // one.
    vTaskSuspendAll();
    size_t entries = 0;
    for (const BlockLink* block = next_of(&start_link); block != nullptr; block = next_of(block)) {
        ++entries;  // the end marker included
    }
    // This allocation already changes the list it describes.
    auto* copy =
        static_cast<MemmgrFreeBlock*>(pvPortMalloc((entries + 1) * sizeof(MemmgrFreeBlock)));
    size_t copied = 0;
    for (const BlockLink* block = &start_link; block != nullptr && block != end_marker;
         block = next_of(block)) {
        copy[copied++] = {block, block->size};
    }
    (void)xTaskResumeAll();
    *count = copied;
    return copy;
}

}  // extern "C"
