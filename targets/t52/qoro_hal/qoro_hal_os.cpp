/*
 * Logs its start-up and forwards system ticks to the FreeRTOS port's handler.
 */
#include "qoro_hal_os.h"

#include "FreeRTOS.h"
#include "qoro/core/qoro_log.h"
#include "task.h"

#define TAG "QoroHalOs"

void qoro_hal_os_init(void) {
    qoro_log_print_format(QoroLogLevelInfo, TAG, "Init OK");
}

void qoro_hal_os_tick(void) {
    // A suspended scheduler still gets its ticks.
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}
