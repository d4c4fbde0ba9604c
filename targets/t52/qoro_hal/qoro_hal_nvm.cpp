/*
 * Reports one fixed boot mode and discards the fault data.
 */
#include "qoro_hal_nvm.h"

QoroHalNvmBootMode qoro_hal_nvm_get_boot_mode(void) {
    return QoroHalRtcBootModeDummy;
}

void qoro_hal_nvm_set_fault_data(uint32_t) {}
