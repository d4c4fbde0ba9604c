// The default instance: the store on the area the firmware configures, its
// calls each bracketed by the application's lock hooks, once.
#include "nvm3.h"
#include "nvm3_sim.h"
#include "nvm3_store.h"
#include "nvm3_default_config.h"

// Turns the C calls into operations on a single store object. Data and counter calls pass through
// locked(), which takes the application's lock, checks the handle and runs the operation on the
// open store. nvm3_initDefault() has to come first, as it attaches the store to the handle and
// opens it; nvm3_sim_forget() detaches it again. Null pointers are checked inside the lock, so a
// refused call still runs both hooks.
struct nvm3_Handle {
    nvm3_sim::Store* store;
};

extern "C" const nvm3_Init_t nvm3_defaultInitData = {
    NVM3_DEFAULT_NVM_BASE,        NVM3_DEFAULT_NVM_SIZE,        NVM3_DEFAULT_CACHE_SIZE,
    NVM3_DEFAULT_MAX_OBJECT_SIZE, NVM3_DEFAULT_REPACK_HEADROOM, &nvm3_halFlashHandle,
};

namespace {

// Built on first use from the init data and kept until the program ends, so a simulated restart
// clears this same object instead of making a new one.
nvm3_sim::Store& default_store() {
    static nvm3_sim::Store store({nvm3_defaultInitData.nvmAdr,
                                  static_cast<uint32_t>(nvm3_defaultInitData.nvmSize),
                                  static_cast<uint32_t>(nvm3_defaultInitData.halHandle->pageSize),
                                  static_cast<uint32_t>(nvm3_defaultInitData.maxObjectSize),
                                  nvm3_defaultInitData.halHandle});
    return store;
}

nvm3_Handle default_handle = {nullptr};

// Operations inside the lock at once: more than one means the
// application's lock hooks do not serialise.
int active_operations = 0;
uint64_t overlaps = 0;

struct Inside {
    Inside() {
        // If a second operation enters while one is inside, the count goes from 1 to 2 and one
        // overlap is recorded.
        if (++active_operations > 1) {
            ++overlaps;
        }
    }
    ~Inside() { --active_operations; }
};

// One operation under the lock; the handle must be the default one and open.
template <typename Operation>
sl_status_t locked(nvm3_Handle_t* h, Operation operation) {
    nvm3_lockBegin();
    sl_status_t status = SL_STATUS_OK;
    {
        // The inner scope ends this object before nvm3_lockEnd(). If it lived longer, the next
        // caller could enter before the count fell and be recorded as a false overlap.
        Inside inside;
        // The pointer is compared before it is used, so a null or foreign handle is refused
        // without being read.
        if (h != &default_handle) {
            status = SL_STATUS_NVM3_PARAMETER;
        } else if (h->store == nullptr || !h->store->is_open()) {
            status = SL_STATUS_NVM3_NOT_OPENED;
        } else {
            status = operation(*h->store);
        }
    }
    nvm3_lockEnd();
    return status;
}

}  // namespace

extern "C" {

nvm3_Handle_t* const nvm3_defaultHandle = &default_handle;

sl_status_t nvm3_initDefault(void) {
    // Takes the lock itself because locked() would refuse a store that is not open yet.
    nvm3_lockBegin();
    sl_status_t status = SL_STATUS_OK;
    {
        Inside inside;
        default_handle.store = &default_store();
        status = default_store().open();
    }
    nvm3_lockEnd();
    return status;
}

sl_status_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type,
                               size_t* len) {
    return locked(h, [&](nvm3_sim::Store& store) {
        if (type == nullptr || len == nullptr) {
            return SL_STATUS_NVM3_PARAMETER;
        }
        return store.info(key, type, len);
    });
}

sl_status_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len) {
    return locked(h, [&](nvm3_sim::Store& store) {
        // A null pointer is fine with length 0, since an empty object needs no buffer.
        if (value == nullptr && len != 0) {
            return SL_STATUS_NVM3_PARAMETER;
        }
        // The last argument asks for the whole object: 117 bytes of a 118-byte object are refused
        // here, while the partial read passes false and may take any range inside it.
        return store.read(key, value, 0, len, true);
    });
}

sl_status_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs,
                                 size_t len) {
    return locked(h, [&](nvm3_sim::Store& store) {
        if (value == nullptr && len != 0) {
            return SL_STATUS_NVM3_PARAMETER;
        }
        return store.read(key, value, ofs, len, false);
    });
}

sl_status_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len) {
    return locked(h, [&](nvm3_sim::Store& store) {
        if (value == nullptr && len != 0) {
            return SL_STATUS_NVM3_PARAMETER;
        }
        return store.write(key, nvm3_sim::KindData, value, len);
    });
}

sl_status_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value) {
    return locked(h, [&](nvm3_sim::Store& store) {
        if (value == nullptr) {
            return SL_STATUS_NVM3_PARAMETER;
        }
        return store.read_counter(key, value);
    });
}

sl_status_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value) {
    return locked(h, [&](nvm3_sim::Store& store) { return store.write_counter(key, value); });
}

sl_status_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
    return locked(h, [&](nvm3_sim::Store& store) { return store.remove(key); });
}

}  // extern "C"

// Runs without the lock hooks, so no operation may be in progress. Afterwards calls on the handle
// report that it is not opened, until the next nvm3_initDefault().
void nvm3_sim_forget() {
    default_store().forget();
    default_handle.store = nullptr;
}

nvm3_sim::Store& nvm3_sim_default_store() { return default_store(); }

uint64_t nvm3_sim_overlaps() { return overlaps; }
