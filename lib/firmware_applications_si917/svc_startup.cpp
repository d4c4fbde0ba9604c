/*
 * Turns the application tables into running threads. ondrel_init_services goes through the
 * services first and the start-up hooks second, giving each entry a thread of its own and waiting
 * for none of them. A service thread is started and then left alone, while a hook thread carries a
 * state callback that frees it once its function has returned. Both kinds of thread keep using
 * data from the table entry, so the tables must outlive the launch.
 */
#include "svc_startup.h"

#include "qoro/core/ondrel.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"

#define TAG "SvcStartup"

namespace {

int32_t startup_hook_thread_callback(void* context) {
    static_cast<const OndrelInternalOnStartHook*>(context)->callback();
    return 0;
}

// Nobody else keeps the pointer to a hook thread, so it is freed here, and only once stopped.
void startup_hook_thread_state_callback(QoroThread* thread, QoroThreadState state, void*) {
    qoro_assert(thread != nullptr);
    if (state == QoroThreadStateStopped) {
        qoro_thread_free(thread);
    }
}

}  // namespace

extern "C" {

void svc_startup_run_services(const OndrelInternalApplication* services, size_t count) {
    qoro_log_print_format(QoroLogLevelInfo, TAG, "Starting %d services", static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
        run_service(&services[i]);
    }
}

void svc_startup_run_hooks(const OndrelInternalOnStartHook* hooks, size_t count) {
    qoro_log_print_format(QoroLogLevelInfo, TAG, "Running %d startup hooks",
                          static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
        run_startup_hook(&hooks[i]);
    }
}

void run_all_services(void) { svc_startup_run_services(ONDREL_SERVICES, ONDREL_SERVICES_COUNT); }

void run_service(const OndrelInternalApplication* service) {
    qoro_log_print_format(QoroLogLevelDebug, TAG, "Starting service %s", service->name);
    QoroThread* thread = qoro_thread_alloc_service(
        service->name, static_cast<uint32_t>(service->stack_size), service->app, nullptr);
    // Set before the start, so the service can read its id from its first instruction.
    qoro_thread_set_appid(thread, service->appid);
    qoro_thread_start(thread);
}

void run_all_startup_hooks(void) {
    svc_startup_run_hooks(ONDREL_ON_SYSTEM_START, ONDREL_ON_SYSTEM_START_COUNT);
}

void run_startup_hook(const OndrelInternalOnStartHook* hook) {
    QoroThread* thread =
        qoro_thread_alloc_ex("Hook thread", static_cast<uint32_t>(hook->stack_size),
                             startup_hook_thread_callback, const_cast<OndrelInternalOnStartHook*>(hook));
    // Must precede the start: a short hook could otherwise stop unnoticed and never be freed.
    qoro_thread_set_state_callback(thread, startup_hook_thread_state_callback);
    qoro_thread_start(thread);
}

void ondrel_init_services(void) {
    run_all_services();
    run_all_startup_hooks();
}

}  // extern "C"
