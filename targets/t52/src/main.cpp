// The program's entry and the thread "Init".
#include "main.h"

#include "qoro/core/ondrel.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_core.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal.h"

int32_t init_task(void*) {
    qoro_hal_init();
    ondrel_init();
    qoro_background();
    return 0;
}

int main() {
    qoro_init();
    qoro_log_set_level(QoroLogLevelDebug);
    qoro_hal_init_early();
    QoroThread* init = qoro_thread_alloc_ex("Init", 1024, init_task, nullptr);
    qoro_thread_start(init);
    qoro_run();
    // `qoro_run` holds main while the scheduler runs. It comes back only when the scheduler ends,
    // for example through `vTaskEndScheduler`, and that is treated as a crash.
    qoro_crash("Kernel is Dead");
}
