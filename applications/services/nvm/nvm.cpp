// The NVM wrapper and its start-up hook.
#include "nvm.h"

#include "nvm3.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_record.h"

#define TAG "Nvm"

struct Nvm {
    QoroMutex* lock;  // NVM3's lock, not recursive: NVM3 never nests
};

namespace {

Nvm nvm_instance = {nullptr};

}  // namespace

extern "C" {

void nvm3_lockBegin(void) {
    qoro_check(qoro_mutex_acquire(nvm_instance.lock, QoroWaitForever) == QoroStatusOk);
}

void nvm3_lockEnd(void) {
    qoro_check(qoro_mutex_release(nvm_instance.lock) == QoroStatusOk);
}

void nvm_on_system_start(void) {
    // The network processor carries out every flash write: it must have
    // been started before NVM3 is opened.
    qoro_record_open("wifi");
    qoro_check(nvm_instance.lock == nullptr);
    // NVM3 takes its lock while it opens, so the mutex comes first.
    nvm_instance.lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    qoro_check(nvm3_initDefault() == SL_STATUS_OK);
    qoro_record_create("nvm", &nvm_instance);
    QORO_LOG_I(TAG, "Init OK");
}

bool nvm_exists(Nvm* instance, uint32_t key, size_t* len) {
    qoro_check(instance);
    uint32_t type = 0;
    size_t size = 0;
    const bool found = nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &size) == SL_STATUS_OK;
    if (found && len != nullptr) {
        *len = size;
    }
    return found;
}

bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len) {
    qoro_check(instance);
    qoro_check(data);
    return nvm3_readData(nvm3_defaultHandle, key, data, len) == SL_STATUS_OK;
}

bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len) {
    qoro_check(instance);
    qoro_check(data);
    return nvm3_readPartialData(nvm3_defaultHandle, key, data, offset, len) == SL_STATUS_OK;
}

bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len) {
    qoro_check(instance);
    qoro_check(data);
    return nvm3_writeData(nvm3_defaultHandle, key, data, len) == SL_STATUS_OK;
}

bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    qoro_check(instance);
    qoro_check(value);
    return nvm3_readCounter(nvm3_defaultHandle, key, value) == SL_STATUS_OK;
}

bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value) {
    qoro_check(instance);
    return nvm3_writeCounter(nvm3_defaultHandle, key, value) == SL_STATUS_OK;
}

bool nvm_delete(Nvm* instance, uint32_t key) {
    qoro_check(instance);
    return nvm3_deleteObject(nvm3_defaultHandle, key) == SL_STATUS_OK;
}

}  // extern "C"
