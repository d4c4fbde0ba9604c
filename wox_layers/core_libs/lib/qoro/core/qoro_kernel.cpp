/*
 * Wraps the FreeRTOS scheduler, tick and critical-section calls so that callers need not choose
 * between the interrupt and thread variants themselves. Many functions first ask which context
 * they run in: in an interrupt, with interrupts masked, or with the scheduler not running. Some
 * then pick another method, such as spinning on the cycle counter instead of blocking, while those
 * that have no valid method there fail a check. A critical section hands its entry state to the
 * caller, who must give the same value back on exit.
 */
#include "qoro/core/qoro_kernel.h"

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_check.h"
#include "qoro_hal_cpu.h"
#include "qoro_hal_ram_code.h"
#include "si91x_device.h"
#include "task.h"

namespace {

// Written to BASEPRI, which holds back interrupts of this priority and less urgent ones; more
// urgent ones still run and so must not call the kernel.
constexpr uint32_t kKernelMaskPriority = configMAX_SYSCALL_INTERRUPT_PRIORITY;
constexpr uint32_t kKernelTaskStackBytes = 2048;

bool scheduler_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

// The kernel wants the stack size in words, not bytes: with a StackType_t of 4 bytes, 2048 bytes
// are 512 words.
void allocate_kernel_task_memory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kKernelTaskStackBytes));
    *words = kKernelTaskStackBytes / sizeof(StackType_t);
}

}  // namespace

extern "C" {

bool qoro_kernel_is_irq_or_masked(void) {
    // IPSR holds the number of the exception being handled and is 0 in thread code.
    if (__get_IPSR() != 0) {
        return true;
    }
    // Before the start a masked thread is still the only code that runs.
    return scheduler_started() && __get_PRIMASK() != 0;
}

bool qoro_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

int32_t qoro_kernel_lock(void) {
    qoro_check(!qoro_kernel_is_irq_or_masked());
    switch (xTaskGetSchedulerState()) {
        case taskSCHEDULER_SUSPENDED:
            // Adds no level: the kernel counts suspensions, and each would need a resume of its
            // own.
            return 1;
        case taskSCHEDULER_RUNNING:
            vTaskSuspendAll();
            return 0;
        default:
            return -1;
    }
}

int32_t qoro_kernel_restore_lock(int32_t lock) {
    qoro_check(!qoro_kernel_is_irq_or_masked());
    const BaseType_t state = xTaskGetSchedulerState();
    if (state == taskSCHEDULER_NOT_STARTED) {
        return -1;
    }
    if (lock == 1) {
        vTaskSuspendAll();
        return 1;
    }
    if (lock != 0) {
        return -1;
    }
    // xTaskResumeAll returns pdTRUE only if it already switched tasks, so another result is no
    // failure by itself; the scheduler state decides.
    if (state == taskSCHEDULER_SUSPENDED && xTaskResumeAll() != pdTRUE &&
        xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) {
        return -1;
    }
    return 0;
}

uint32_t qoro_kernel_get_tick_frequency(void) {
    return configTICK_RATE_HZ;
}

uint32_t qoro_get_tick(void) {
    return qoro_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

uint32_t qoro_ms_to_ticks(uint32_t milliseconds) {
    // Holds only while a tick lasts 1 ms.
    return milliseconds;
}

void qoro_delay_tick(uint32_t ticks) {
    qoro_check(!qoro_kernel_is_irq_or_masked());
    TaskHandle_t idle = xTaskGetIdleTaskHandle();
    // The idle task must never block, since the scheduler always needs a task that can run. The
    // handle is null before the start.
    qoro_check(idle == nullptr || xTaskGetCurrentTaskHandle() != idle);
    if (ticks == 0) {
        taskYIELD();
        return;
    }
    vTaskDelay(ticks);
}

void qoro_delay_ms(uint32_t milliseconds) {
    if (__get_IPSR() != 0 || __get_PRIMASK() != 0 || !qoro_kernel_is_running()) {
        // Steps of 1000 us keep each spin below the limit in qoro_delay_us, however long the whole
        // delay is.
        for (uint32_t i = 0; i < milliseconds; ++i) {
            qoro_delay_us(1000);
        }
        return;
    }
    // One tick more, so that at least that many whole milliseconds pass.
    const uint32_t ticks =
        milliseconds == 0 || milliseconds >= 0xFFFFFFFEu ? milliseconds : milliseconds + 1;
    // 1 ms becomes 2 ticks, as the first may end almost at once. 0 stays a plain yield. The two
    // largest values go through unchanged, because adding one would give 0xFFFFFFFF, which is
    // QoroWaitForever, or wrap to 0.
    qoro_delay_tick(ticks);
}

void qoro_delay_us(uint32_t microseconds) {
    const uint32_t cycles_per_us = qoro_hal_cpu_get_cycles_per_us();
    // Keeps the product within 32 bits. At 180 cycles per us the quotient is 23860929, so 23860928
    // is the largest value accepted.
    qoro_check(microseconds < 0xFFFFFFFFu / cycles_per_us);
    const uint32_t cycles = microseconds * cycles_per_us;
    const uint32_t start = qoro_hal_cpu_get_cycle_count();
    // The unsigned difference stays right when the cycle counter wraps during the spin.
    while (qoro_hal_cpu_get_cycle_count() - start < cycles) {
    }
}

QORO_RAM_CODE __QoroCriticalInfo __qoro_critical_enter(void) {
    __QoroCriticalInfo info = {0, false, false};
    // Masked interrupts count as an interrupt here even before the scheduler starts. A section
    // nested in one that used __disable_irq therefore takes the BASEPRI path, and its exit does
    // not enable interrupts too early.
    info.from_isr = __get_IPSR() != 0 || __get_PRIMASK() != 0;
    info.kernel_running = qoro_kernel_is_running();
    if (info.from_isr) {
        info.isrm = __get_BASEPRI();
        __set_BASEPRI(kKernelMaskPriority);
        // The barriers make the new mask take effect before the protected code begins.
        __ISB();
        __DSB();
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        __disable_irq();
    }
    return info;
}

// Undoes the way recorded at entry and does not look at the present state, so nested sections must
// be left in reverse order.
QORO_RAM_CODE void __qoro_critical_exit(__QoroCriticalInfo info) {
    if (info.from_isr) {
        __set_BASEPRI(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    allocate_kernel_task_memory(tcb, stack, words);
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
    allocate_kernel_task_memory(tcb, stack, words);
}

}  // extern "C"
