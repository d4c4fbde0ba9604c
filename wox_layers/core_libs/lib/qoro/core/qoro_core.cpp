/*
 * Brings up the core services in a fixed order and then starts the scheduler. Both steps must come
 * from thread mode with interrupts enabled and the scheduler not yet started; anything else is
 * fatal.
 */
#include "qoro/core/qoro_core.h"

#include "FreeRTOS.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "si91x_device.h"
#include "task.h"

namespace {

void check_can_start() {
    qoro_check(!qoro_kernel_is_irq_or_masked() && __get_PRIMASK() == 0);
    qoro_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

extern "C" {

void qoro_init(void) {
    check_can_start();
    qoro_thread_init();
    qoro_log_init();
    qoro_record_init();
}

void qoro_run(void) {
    check_can_start();
    vTaskStartScheduler();
}

void qoro_background(void) { qoro_thread_scrub(); }

}  // extern "C"
