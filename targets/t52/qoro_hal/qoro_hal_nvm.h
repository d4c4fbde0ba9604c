/* Boot mode and fault data kept across resets (none on this target). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QoroHalRtcBootModeDummy = 0,
} QoroHalNvmBootMode;

QoroHalNvmBootMode qoro_hal_nvm_get_boot_mode(void);
void qoro_hal_nvm_set_fault_data(uint32_t value);

#ifdef __cplusplus
}
#endif
