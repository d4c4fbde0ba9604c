// The Matter key-value store: string keys mapped onto at most 255 NVM3
// slots, each holding the key text followed by the value, found through a
// RAM table of 16-bit key hashes that is saved to NVM.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "platform/KeyValueStoreManager.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
public:
    static constexpr size_t kMaxEntries = 255;

    static KeyValueStoreManagerImpl sInstance;

    static CHIP_ERROR Init();
    // Starts "KvsKeyMapCleanupTask"; once the stack lock exists.
    static void StartKeyMapCleanup();

    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                    size_t offset_bytes = 0);
    CHIP_ERROR _Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR _Delete(const char* key);

    static void ErasePartition();
    static void KvsMapMigration();

private:
    static uint16_t hashKvsKeyString(const char* key);
    static CHIP_ERROR MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                                      bool isSlotNeeded);
    static bool IsValidKvsNvm3Key(uint32_t nvm3Key);
    static void ScheduleKeyMapSave();
    static void ForceKeyMapSave();
    static void OnScheduledKeyMapSave(System::Layer* systemLayer, void* appState);
    static int32_t KvsKeyMapCleanup(void* context);
};

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
