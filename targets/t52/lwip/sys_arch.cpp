// lwIP's sys layer on the core runtime: mutexes, semaphores and mailboxes are
// the core's kernel objects, threads are core threads.
#include "arch/sys_arch.h"

#include <cstdlib>

#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_thread.h"

namespace {

// Behind sys_arch_protect: a recursive mutex, so nesting in one thread works;
// lwIP's pools are therefore for threads only, never for interrupts.
QoroMutex* lwip_protect_mutex = nullptr;

// The statistics are shared by every thread that makes or ends an object.
template <typename Update>
void update_sys_stats(Update update) {
    qoro::CriticalSection section;
    update();
}

QoroWait wait_of(u32_t timeout_ms) {
    return timeout_ms == 0 ? QoroWaitForever : qoro_ms_to_ticks(timeout_ms);
}

void thread_state_callback(QoroThread* thread, QoroThreadState state, void* /*context*/) {
    // Runs in the reaper once the thread has ended: only then may it be freed.
    if (state == QoroThreadStateStopped) {
        qoro_thread_free(thread);
    }
}

}  // namespace

extern "C" {

void sys_init(void) {
    qoro_check(lwip_protect_mutex == nullptr);
    lwip_protect_mutex = qoro_mutex_alloc(QoroMutexTypeRecursive);
}

u32_t sys_now(void) {
    return qoro_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    qoro_check(qoro_mutex_acquire(lwip_protect_mutex, QoroWaitForever) == QoroStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t /*pval*/) {
    qoro_check(qoro_mutex_release(lwip_protect_mutex) == QoroStatusOk);
}

// ---- mutexes

err_t sys_mutex_new(sys_mutex_t* mutex) {
    qoro_check(mutex != nullptr);
    qoro_check(mutex->mut == nullptr);
    mutex->mut = qoro_mutex_alloc(QoroMutexTypeNormal);
    update_sys_stats([] { SYS_STATS_INC_USED(mutex); });
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    qoro_check(mutex != nullptr);
    qoro_check(qoro_mutex_acquire(mutex->mut, QoroWaitForever) == QoroStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    qoro_check(mutex != nullptr);
    qoro_check(qoro_mutex_release(mutex->mut) == QoroStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    qoro_check(mutex != nullptr);
    qoro_check(mutex->mut != nullptr);
    qoro_mutex_free(mutex->mut);
    mutex->mut = nullptr;
    update_sys_stats([] { SYS_STATS_DEC(mutex.used); });
}

int sys_mutex_valid(sys_mutex_t* mutex) {
    return mutex != nullptr && mutex->mut != nullptr;
}

void sys_mutex_set_invalid(sys_mutex_t* mutex) {
    qoro_check(mutex != nullptr);
    mutex->mut = nullptr;
}

// ---- semaphores: binary, as lwIP uses them (one signal per wait)

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    qoro_check(sem != nullptr);
    qoro_check(sem->sem == nullptr);
    qoro_check(count <= 1);
    sem->sem = qoro_semaphore_alloc(1, count);
    update_sys_stats([] { SYS_STATS_INC_USED(sem); });
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    qoro_check(sem != nullptr);
    // A signal on a signalled semaphore is lost, as on any binary semaphore.
    (void)qoro_semaphore_release(sem->sem);
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout_ms) {
    qoro_check(sem != nullptr);
    const uint32_t start = qoro_get_tick();
    const QoroStatus status = qoro_semaphore_acquire(sem->sem, wait_of(timeout_ms));
    if (status == QoroStatusErrorTimeout) {
        return SYS_ARCH_TIMEOUT;
    }
    qoro_check(status == QoroStatusOk);
    return qoro_get_tick() - start;
}

void sys_sem_free(sys_sem_t* sem) {
    qoro_check(sem != nullptr);
    qoro_check(sem->sem != nullptr);
    qoro_semaphore_free(sem->sem);
    sem->sem = nullptr;
    update_sys_stats([] { SYS_STATS_DEC(sem.used); });
}

int sys_sem_valid(sys_sem_t* sem) {
    return sem != nullptr && sem->sem != nullptr;
}

void sys_sem_set_invalid(sys_sem_t* sem) {
    qoro_check(sem != nullptr);
    sem->sem = nullptr;
}

// ---- mailboxes: queues of pointers

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    qoro_check(mbox != nullptr);
    qoro_check(size > 0);
    mbox->mbx = qoro_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    update_sys_stats([] { SYS_STATS_INC_USED(mbox); });
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    qoro_check(mbox != nullptr);
    qoro_check(qoro_message_queue_put(mbox->mbx, &msg, QoroWaitForever) == QoroStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    qoro_check(mbox != nullptr);
    if (qoro_message_queue_put(mbox->mbx, &msg, 0) != QoroStatusOk) {
        update_sys_stats([] { SYS_STATS_INC(mbox.err); });
        return ERR_MEM;
    }
    return ERR_OK;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout_ms) {
    qoro_check(mbox != nullptr);
    void* dropped = nullptr;
    void** slot = msg != nullptr ? msg : &dropped;
    const QoroStatus status = qoro_message_queue_get(mbox->mbx, slot, wait_of(timeout_ms));
    if (timeout_ms == 0) {
        qoro_check(status == QoroStatusOk);
        return 1;
    }
    if (status == QoroStatusErrorTimeout) {
        *slot = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    if (status != QoroStatusOk) {
        lwip_port_assert_failed("sys_arch_mbox_fetch: unexpected error");
    }
    return 1;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    qoro_check(mbox != nullptr);
    void* dropped = nullptr;
    void** slot = msg != nullptr ? msg : &dropped;
    if (qoro_message_queue_get(mbox->mbx, slot, 0) != QoroStatusOk) {
        *slot = nullptr;
        return SYS_MBOX_EMPTY;
    }
    return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    qoro_check(mbox != nullptr);
    qoro_check(mbox->mbx != nullptr);
    const bool left_messages = qoro_message_queue_get_count(mbox->mbx) != 0;
    qoro_message_queue_free(mbox->mbx);
    mbox->mbx = nullptr;
    // lwIP drains its mailboxes before it frees them; what is left is lost.
    update_sys_stats([left_messages] {
        SYS_STATS_DEC(mbox.used);
        if (left_messages) {
            SYS_STATS_INC(mbox.err);
        }
    });
}

int sys_mbox_valid(sys_mbox_t* mbox) {
    return mbox != nullptr && mbox->mbx != nullptr;
}

void sys_mbox_set_invalid(sys_mbox_t* mbox) {
    qoro_check(mbox != nullptr);
    mbox->mbx = nullptr;
}

// ---- threads

int32_t sys_thread_wrapper(void* arg) {
    qoro_assert(arg != nullptr);
    ThreadWrapper* wrapper = static_cast<ThreadWrapper*>(arg);
    wrapper->function(wrapper->arg);
    // lwIP keeps no use of the handle; the thread object goes in the reaper.
    free(wrapper);
    return 0;
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize,
                            int /*prio*/) {
    qoro_check(thread != nullptr);
    qoro_check(stacksize > 0);
    ThreadWrapper* wrapper = static_cast<ThreadWrapper*>(malloc(sizeof(ThreadWrapper)));
    wrapper->function = thread;
    wrapper->arg = arg;
    // Every firmware thread runs at the default priority, lwIP's too.
    wrapper->thread = qoro_thread_alloc_ex(name, static_cast<uint32_t>(stacksize),
                                           sys_thread_wrapper, wrapper);
    qoro_thread_set_state_callback(wrapper->thread, thread_state_callback);
    qoro_thread_start(wrapper->thread);
    return sys_thread_t{wrapper};
}

}  // extern "C"
