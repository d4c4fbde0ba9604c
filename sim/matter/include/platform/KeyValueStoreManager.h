// The stack's key-value store front end, reaching the platform's store by
// static dispatch.
#pragma once

#include <stddef.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

// Stores and loads raw bytes under text keys. The typed templates forward to the untyped calls
// with sizeof(T) as the length.
class KeyValueStoreManagerImpl;

class KeyValueStoreManager {
public:
    CHIP_ERROR Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                   size_t offset = 0);
    CHIP_ERROR Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR Delete(const char* key);

    template <typename T>
    CHIP_ERROR Get(const char* key, T* value) {
        // Passes no read_bytes_size, so callers that need the stored length must use the untyped
        // Get.
        return Get(key, value, sizeof(T));
    }
    template <typename T>
    CHIP_ERROR Put(const char* key, const T& value) {
        // Saves the object's bytes as they lie in memory; a pointer inside T would be stored as an
        // address, not its target.
        return Put(key, &value, sizeof(T));
    }

protected:
    KeyValueStoreManager() = default;
    ~KeyValueStoreManager() = default;
};

KeyValueStoreManager& KeyValueStoreMgr();
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl();

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
