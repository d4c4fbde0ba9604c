// The front end's static dispatch to the platform's store.
#include "platform/KeyValueStoreManager.h"

#include "platform/zrk/KeyValueStoreManagerImpl.h"

namespace chip::DeviceLayer::PersistedStorage {

// The cast is unchecked, so this object must really be a KeyValueStoreManagerImpl; on any other
// object these calls would be undefined behaviour. The call is bound at compile time and needs no
// virtual method. Put and Delete below depend on the same rule.
CHIP_ERROR KeyValueStoreManager::Get(const char* key, void* value, size_t value_size,
                                     size_t* read_bytes_size, size_t offset) {
    return static_cast<KeyValueStoreManagerImpl*>(this)->_Get(key, value, value_size, read_bytes_size,
                                                              offset);
}
CHIP_ERROR KeyValueStoreManager::Put(const char* key, const void* value, size_t value_size) {
    return static_cast<KeyValueStoreManagerImpl*>(this)->_Put(key, value, value_size);
}
CHIP_ERROR KeyValueStoreManager::Delete(const char* key) {
    return static_cast<KeyValueStoreManagerImpl*>(this)->_Delete(key);
}

}  // namespace chip::DeviceLayer::PersistedStorage
