// The stack's storage delegate on the platform's key-value store.
#pragma once

#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "platform/KeyValueStoreManager.h"

namespace chip {

// Adapts the key-value store to the storage delegate interface; Init supplies the store before any
// key is accessed. Sizes are 16-bit here, limiting one value to 65535 bytes.
class KvsPersistentStorageDelegate : public PersistentStorageDelegate {
  public:
    CHIP_ERROR Init(DeviceLayer::PersistedStorage::KeyValueStoreManager* kvsManager) {
        // Only the pointer is kept, so the store must outlive this delegate.
        mKvsManager = kvsManager;
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override;
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override;
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override;

  private:
    DeviceLayer::PersistedStorage::KeyValueStoreManager* mKvsManager = nullptr;
};

}  // namespace chip
