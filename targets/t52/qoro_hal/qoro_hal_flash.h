/* Bounds of the firmware image in flash. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t qoro_hal_flash_get_base(void);
/* The first flash address after the firmware image. */
uint32_t qoro_hal_flash_get_free_end_address(void);

#ifdef __cplusplus
}
#endif
