/*
 * Keeps a registry of named entries through which one thread publishes a pointer and others wait
 * for it. Creating and opening both look the name up with get_or_create(), so whichever comes
 * first makes the entry. An open counts itself as waiting under the mutex, waits on the entry's
 * event flag with the mutex free, then takes the mutex again to read the pointer and become a
 * holder. qoro_record_init() has to run first, since the other calls check the registry pointer
 * before they use it.
 */
#include "qoro/core/qoro_record.h"

#include <stdlib.h>

#include "containers/string_dict.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_flag.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_record_i.h"
#include "qoro/core/qoro_thread.h"

namespace {

// The largest value of the 16-bit counters. They are checked against it before each increment, so
// they cannot wrap from 65535 to 0.
constexpr uint16_t kCountLimit = 0xFFFF;

struct QoroRecord {
    QoroMutex* mutex;
    containers::StringDict<QoroRecordData> records;
};

QoroRecord* qoro_record = nullptr;

// The registry's mutex for the lifetime of a scope.
class RegistryLock {
  public:
    RegistryLock() {
        qoro_check(qoro_mutex_acquire(qoro_record->mutex, QoroWaitForever) == QoroStatusOk);
    }
    ~RegistryLock() { qoro_check(qoro_mutex_release(qoro_record->mutex) == QoroStatusOk); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

// Under the registry's mutex. The entry never moves, so it may be used
// outside the mutex afterwards.
QoroRecordData* get_or_create(const char* name) {
    bool inserted = false;
    QoroRecordData* record = qoro_record->records.get_or_insert(name, &inserted);
    // Only a new entry gets a flag, so an opener and a later creator of the same name share one.
    if (inserted) {
        record->flags = qoro_event_flag_alloc();
    }
    return record;
}

uint32_t qoro_record_calc_ready_timeout(uint32_t start, uint32_t timeout) {
    if (timeout == QoroWaitForever) {
        return QoroWaitForever;
    }
    // Unsigned subtraction stays right when the tick counter wraps. With start 100 and timeout 30,
    // tick 120 leaves 10 and tick 130 leaves 0.
    const uint32_t elapsed = qoro_get_tick() - start;
    return elapsed < timeout ? timeout - elapsed : 0;
}

// Whether the record became ready within `timeout`.
bool qoro_record_data_wait_for_ready(QoroRecordData* record, uint32_t timeout) {
    // The bit is left set, so one opener waking does not take it from the others or from later
    // opens.
    const uint32_t result = qoro_event_flag_wait(record->flags, QoroRecordFlagReady,
                                                 QoroFlagWaitAny | QoroFlagNoClear, timeout);
    if ((result & QoroFlagError) == 0) {
        return (result & QoroRecordFlagReady) != 0;
    }
    if (timeout == QoroWaitForever) {
        qoro_crash();
    }
    // A poll fails with the resource error and a finite wait with the timeout error; any other
    // error is fatal.
    qoro_check(result ==
               (timeout == 0 ? (uint32_t)QoroFlagErrorResource : (uint32_t)QoroFlagErrorTimeout));
    return false;
}

void check_ready_to_use(const char* name) {
    qoro_check(qoro_record != nullptr);
    qoro_check(name != nullptr);
}

}  // namespace

extern "C" {

void qoro_record_init(void) {
    qoro_check(qoro_record == nullptr);
    auto* registry = static_cast<QoroRecord*>(malloc(sizeof(QoroRecord)));
    registry->mutex = qoro_mutex_alloc(QoroMutexTypeNormal);
    registry->records.init();
    // Set last, so the null checks elsewhere pass only once the mutex and the dictionary are
    // ready.
    qoro_record = registry;
}

void qoro_record_create(const char* name, void* data) {
    check_ready_to_use(name);
    qoro_check(data != nullptr);
    RegistryLock lock;
    QoroRecordData* record = get_or_create(name);
    // The entry may already exist because an opener made it, but it must still be unpublished.
    qoro_check(record->owner == nullptr && record->data == nullptr && record->pending_count == 0);
    record->owner = qoro_thread_get_current_id();
    record->data = data;
    // Set after the pointer is stored and with the mutex still held, so a woken opener that then
    // takes the mutex finds the data.
    qoro_event_flag_set(record->flags, QoroRecordFlagReady);
}

void* qoro_record_open(const char* name) {
    return qoro_record_open_ex(name, QoroWaitForever);
}

void* qoro_record_open_ex(const char* name, uint32_t timeout) {
    check_ready_to_use(name);
    // Read before taking the mutex, so time spent waiting for the registry counts towards the
    // timeout.
    const uint32_t start = qoro_get_tick();
    QoroRecordData* record;
    {
        RegistryLock lock;
        record = get_or_create(name);
        qoro_check(record->waiting_count < kCountLimit);
        record->waiting_count++;
    }

    // The name is not used again: the caller's text may change while we wait.
    void* result = nullptr;
    while (
        qoro_record_data_wait_for_ready(record, qoro_record_calc_ready_timeout(start, timeout))) {
        RegistryLock lock;
        if (record->data != nullptr) {
            qoro_check(record->holders_count < kCountLimit);
            record->holders_count++;
            result = record->data;
            break;
        }
    }

    // The loop's lock is already released here, after a break as after a timeout, so this does not
    // take the mutex twice. Both ways out give back the waiting count.
    RegistryLock lock;
    if (record->waiting_count == 0) {
        qoro_crash("Waiting count mismatch");
    }
    record->waiting_count--;
    return result;
}

void qoro_record_close(const char* name) {
    check_ready_to_use(name);
    RegistryLock lock;
    // A plain lookup, so closing an unknown name is fatal and does not make an entry.
    QoroRecordData* record = qoro_record->records.find(name);
    qoro_check(record != nullptr);
    if (record->holders_count == 0) {
        qoro_crash("Closed more times than opened");
    }
    record->holders_count--;
}

bool qoro_record_get_data(const char* name, QoroRecordData* data_out) {
    check_ready_to_use(name);
    qoro_check(data_out != nullptr);
    RegistryLock lock;
    const QoroRecordData* record = qoro_record->records.find(name);
    if (record == nullptr) {
        return false;
    }
    *data_out = *record;
    return true;
}

}  // extern "C"
