// lwIP's share of the firmware heap, its random numbers, its core-lock check
// and its assertions.
#include "lwip_port.h"

#include <stdlib.h>
#include <string.h>

#include "lwip/opt.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_random.h"

namespace {

// Each block starts with its size, so that a free knows what it gives back;
// the header keeps the caller's part aligned as the heap's blocks are.
constexpr size_t header_size = MEM_ALIGNMENT;
static_assert(header_size >= sizeof(size_t));

size_t used_bytes = 0;

// Any thread may allocate through lwIP; the heap itself takes the scheduler
// lock, so a critical section around the figure is enough here.
bool reserve(size_t bytes) {
    qoro::CriticalSection section;
    if (bytes > MEM_SIZE - used_bytes) {
        return false;
    }
    used_bytes += bytes;
    return true;
}

void give_back(size_t bytes) {
    qoro::CriticalSection section;
    qoro_check(bytes <= used_bytes);
    used_bytes -= bytes;
}

}  // namespace

extern "C" {

void* lwip_port_mem_malloc(size_t size) {
    if (size == 0 || size > MEM_SIZE - header_size) {
        return nullptr;
    }
    const size_t block = size + header_size;
    if (!reserve(block)) {
        return nullptr;
    }
    auto* start = static_cast<unsigned char*>(malloc(block));
    memcpy(start, &block, sizeof(block));
    return start + header_size;
}

void* lwip_port_mem_calloc(size_t count, size_t size) {
    if (size != 0 && count > MEM_SIZE / size) {
        return nullptr;
    }
    // The firmware heap's blocks are zero-filled already.
    return lwip_port_mem_malloc(count * size);
}

void lwip_port_mem_free(void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    unsigned char* start = static_cast<unsigned char*>(ptr) - header_size;
    size_t block = 0;
    memcpy(&block, start, sizeof(block));
    give_back(block);
    free(start);
}

size_t lwip_port_mem_get_used(void) {
    qoro::CriticalSection section;
    return used_bytes;
}

uint32_t lwip_port_rand(void) {
    uint32_t value = 0;
    qoro_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

void lwip_port_assert_core_locked(void) {
    if (!sys_mutex_valid(&lock_tcpip_core)) {
        return;
    }
    qoro_check(qoro_mutex_get_owner(lock_tcpip_core.mut) == qoro_thread_get_current_id());
}

void lwip_port_assert_failed(const char* message) {
    qoro_crash(message);
}

}  // extern "C"
