/* NVM3's flash access layer: how the store reaches the flash of its area.
 * On this chip the M4 reads the area in place and the network processor
 * programs and erases it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    sl_status_t (*readBytes)(uint32_t address, void* data, size_t size);
    /* Whole aligned words: `size` a multiple of `wordSize`. */
    sl_status_t (*writeWords)(uint32_t address, const void* data, size_t size);
    sl_status_t (*pageErase)(uint32_t address);
    size_t pageSize; /* bytes of an erase unit */
    size_t wordSize; /* bytes of a program unit */
} nvm3_HalHandle_t;

extern const nvm3_HalHandle_t nvm3_halFlashHandle;

#ifdef __cplusplus
}
#endif
