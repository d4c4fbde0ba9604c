/* The platform's status codes, as far as this firmware meets them: 0 is
 * success, every failure has a code of its own. */
#pragma once

#include <stdint.h>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_INVALID_KEY ((sl_status_t)0x0022)
#define SL_STATUS_INVALID_TYPE ((sl_status_t)0x0023)
#define SL_STATUS_INVALID_SIZE ((sl_status_t)0x0024)
#define SL_STATUS_NOT_FOUND ((sl_status_t)0x0031)
#define SL_STATUS_FULL ((sl_status_t)0x0041)
#define SL_STATUS_WOULD_OVERFLOW ((sl_status_t)0x0042)
#define SL_STATUS_FLASH_ERASE_FAILED ((sl_status_t)0x0051)
#define SL_STATUS_FLASH_PROGRAM_FAILED ((sl_status_t)0x0052)
#define SL_STATUS_NOT_AVAILABLE ((sl_status_t)0x0053)
