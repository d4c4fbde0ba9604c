/*
 * Runs the timers of an event loop from two intrusive lists held in the loop: a queue of requests
 * and a list of active timers sorted by time left. Start, stop and free only queue a request and
 * raise the loop's timer flag; the loop later applies the queue, which is where timers enter or
 * leave the active list on request and where their memory is released. The wait time and the
 * expiry step look only at the head of the active list, so both depend on its order.
 */
#include "qoro/core/qoro_event_loop_timer.h"

#include <stdlib.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop_i.h"
#include "qoro/core/qoro_kernel.h"

// None also means that the timer is not in the request queue; any other value means that it is
// linked there.
typedef enum : uint8_t {
    QoroEventLoopTimerRequestNone = 0,
    QoroEventLoopTimerRequestStart = 1,
    QoroEventLoopTimerRequestStop = 2,
    QoroEventLoopTimerRequestFree = 3,
} QoroEventLoopTimerRequest;

struct QoroEventLoopTimerLink {
    QoroEventLoopTimer* next;
    QoroEventLoopTimer* previous;
};

struct QoroEventLoopTimer {
    QoroEventLoop* owner;
    QoroEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;      /* ticks, in force */
    uint32_t start_time;    /* tick at which the current period began */
    // Kept apart from `interval` so that a start request cannot change the time left of a timer
    // that is still sorted by its old interval.
    uint32_t next_interval; /* given to the latest start request */
    QoroEventLoopTimerLink active_link;
    QoroEventLoopTimerLink request_link;
    QoroEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

namespace {

using LinkOf = QoroEventLoopTimerLink QoroEventLoopTimer::*;

// The link is a template argument, so the same code serves both lists and a timer can be in both
// at once.
template <LinkOf link>
void list_append(QoroEventLoopTimerList* list, QoroEventLoopTimer* timer) {
    (timer->*link).next = nullptr;
    (timer->*link).previous = list->tail;
    if (list->tail != nullptr) {
        (list->tail->*link).next = timer;
    } else {
        list->head = timer;
    }
    list->tail = timer;
}

// Inserts `timer` right after `after`, or at the front when `after` is null.
template <LinkOf link>
void list_insert_after(QoroEventLoopTimerList* list, QoroEventLoopTimer* after,
                       QoroEventLoopTimer* timer) {
    QoroEventLoopTimer* next = after != nullptr ? (after->*link).next : list->head;
    (timer->*link).previous = after;
    (timer->*link).next = next;
    if (after != nullptr) {
        (after->*link).next = timer;
    } else {
        list->head = timer;
    }
    if (next != nullptr) {
        (next->*link).previous = timer;
    } else {
        list->tail = timer;
    }
}

template <LinkOf link>
void list_remove(QoroEventLoopTimerList* list, QoroEventLoopTimer* timer) {
    QoroEventLoopTimerLink& own = timer->*link;
    if (own.previous != nullptr) {
        (own.previous->*link).next = own.next;
    } else {
        list->head = own.next;
    }
    if (own.next != nullptr) {
        (own.next->*link).previous = own.previous;
    } else {
        list->tail = own.previous;
    }
    // Cleared only after both neighbours, or the head and tail, have been joined through the old
    // values.
    own = {nullptr, nullptr};
}

constexpr LinkOf kActive = &QoroEventLoopTimer::active_link;
constexpr LinkOf kRequest = &QoroEventLoopTimer::request_link;

uint32_t time_left(const QoroEventLoopTimer* timer, uint32_t now) {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ticks. An overdue timer has 0 left, not a huge value.
    const uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

// Equal times left keep the order of insertion.
void insert_active(QoroEventLoop* loop, QoroEventLoopTimer* timer) {
    const uint32_t now = qoro_get_tick();
    const uint32_t left = time_left(timer, now);
    qoro::CriticalSection section;
    // Searches from the tail and passes only timers with strictly more time left. With 20 and 60
    // in the list, a timer with 40 left passes 60, stops at 20 and goes between them.
    QoroEventLoopTimer* after = loop->timer_list.tail;
    while (after != nullptr && time_left(after, now) > left) {
        after = after->active_link.previous;
    }
    list_insert_after<kActive>(&loop->timer_list, after, timer);
}

QoroEventLoop* owner_of(QoroEventLoopTimer* timer) {
    qoro_check(timer != nullptr);
    qoro_event_loop_check_owner(timer->owner);
    return timer->owner;
}

// Keeps at most one request per timer. An older one is unlinked first, since linking the same node
// twice would break the queue, and the new one goes to the tail.
void make_request(QoroEventLoopTimer* timer, QoroEventLoopTimerRequest request) {
    QoroEventLoop* loop = owner_of(timer);
    if (timer->request != QoroEventLoopTimerRequestNone) {
        // Nothing comes after a free.
        qoro_check(timer->request != QoroEventLoopTimerRequestFree);
        list_remove<kRequest>(&loop->timer_queue, timer);
    }
    timer->request = request;
    list_append<kRequest>(&loop->timer_queue, timer);
    qoro_event_loop_raise(loop, QoroEventLoopFlagTimer);
}

}  // namespace

QoroWait qoro_event_loop_timer_get_wait(QoroEventLoop* instance) {
    const QoroEventLoopTimer* first = instance->timer_list.head;
    return first == nullptr ? QoroWaitForever : time_left(first, qoro_get_tick());
}

void qoro_event_loop_timer_process_requests(QoroEventLoop* instance) {
    while (QoroEventLoopTimer* timer = instance->timer_queue.head) {
        // Unlinked from both lists before the switch, so a free leaves no pointer to the timer
        // behind and a restart is sorted in afresh.
        list_remove<kRequest>(&instance->timer_queue, timer);
        if (timer->active) {
            list_remove<kActive>(&instance->timer_list, timer);
        }
        switch (timer->request) {
            case QoroEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                // The period starts when the request is applied, so time spent in the queue does
                // not shorten it.
                timer->start_time = qoro_get_tick();
                timer->request = QoroEventLoopTimerRequestNone;
                insert_active(instance, timer);
                break;
            case QoroEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = QoroEventLoopTimerRequestNone;
                break;
            case QoroEventLoopTimerRequestFree:
                free(timer);
                break;
            default:
                qoro_crash();
        }
    }
}

// Runs at most one callback per call. If the head has not expired, nothing behind it has, because
// the list is sorted by time left.
void qoro_event_loop_timer_process_expired(QoroEventLoop* instance) {
    QoroEventLoopTimer* timer = instance->timer_list.head;
    if (timer == nullptr) {
        return;
    }
    const uint32_t now = qoro_get_tick();
    const uint32_t elapsed = now - timer->start_time;
    if (elapsed < timer->interval) {
        return;
    }
    // A stop or free already on its way wins; its Timer bit is raised.
    if (timer->request == QoroEventLoopTimerRequestStop ||
        timer->request == QoroEventLoopTimerRequestFree) {
        return;
    }
    list_remove<kActive>(&instance->timer_list, timer);
    if (timer->periodic) {
        // Missed periods are skipped: the next expiry is the first boundary after now.
        qoro_check(timer->interval != 0);
        // With an interval of 100 and 250 ticks elapsed, the start moves by 200, leaving 50 ticks
        // to the next expiry. A zero interval would divide by zero here, hence the check.
        timer->start_time += (elapsed / timer->interval) * timer->interval;
        insert_active(instance, timer);
    } else {
        timer->active = false;
    }
    // Comes last, when the lists and `active` are already settled, so the callback may start, stop
    // or free its own timer. A free is only queued, so the memory outlives the callback.
    timer->callback(timer->context);
}

extern "C" {

QoroEventLoopTimer* qoro_event_loop_timer_alloc(QoroEventLoop* instance,
                                                QoroEventLoopTimerCallback callback,
                                                QoroEventLoopTimerType type, void* context) {
    qoro_event_loop_check_owner(instance);
    qoro_check(callback != nullptr && type <= QoroEventLoopTimerTypePeriodic);
    auto* timer = static_cast<QoroEventLoopTimer*>(malloc(sizeof(QoroEventLoopTimer)));
    timer->owner = instance;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == QoroEventLoopTimerTypePeriodic;
    return timer;
}

void qoro_event_loop_timer_start(QoroEventLoopTimer* timer, uint32_t interval) {
    // Checks for null and for the owner thread before `next_interval` is written; make_request
    // would check too late for that.
    owner_of(timer);
    timer->next_interval = interval;
    make_request(timer, QoroEventLoopTimerRequestStart);
}

void qoro_event_loop_timer_stop(QoroEventLoopTimer* timer) {
    make_request(timer, QoroEventLoopTimerRequestStop);
}

void qoro_event_loop_timer_free(QoroEventLoopTimer* timer) {
    make_request(timer, QoroEventLoopTimerRequestFree);
}

bool qoro_event_loop_timer_is_running(QoroEventLoopTimer* timer) {
    qoro_check(timer != nullptr);
    return timer->active;
}

}  // extern "C"
