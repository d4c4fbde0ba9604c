/* The network processor's firmware version as text. */
#pragma once

#include <stdint.h>

#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
} SlRpsNwpVersion;
#ifdef __cplusplus
static_assert(sizeof(SlRpsNwpVersion) == 8, "version record layout");
#endif

/* "<chip><rom>.<major>.<minor>.<security>.<patch>.<customer>.<build>", the
 * first two in hexadecimal without padding. */
void sl_rps_format_nwp_version(QoroString* string, const SlRpsNwpVersion* data);

#ifdef __cplusplus
}
#endif
