/*
 * Stores values under text keys in numbered NVM3 slots. A RAM map holds a 16-bit hash per slot to
 * narrow the search, and the stored object begins with the full key text, which settles whether a
 * slot really matches. _Get, _Put and _Delete find their slot through MapKvsKeyToNvm3. The map
 * itself is stored too: at once for a new key, after a delay for other changes. Init must run
 * first, since it loads the map; map accesses are expected under the stack lock, which the cleanup
 * thread takes.
 */
#include "platform/zrk/KeyValueStoreManagerImpl.h"

#include <string.h>

#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "crypto/CHIPCryptoPAL.h"
#include "platform/PlatformManager.h"
#include "platform/zrk/MigrationManager.h"
#include "platform/zrk/SilabsConfig.h"
#include "qoro/core/qoro_thread.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

using Internal::SilabsConfig;

namespace {

// Groups the map writes of changes that follow closely on one another, which spares flash writes.
constexpr System::Clock::Milliseconds32 kKeyMapSaveDelay{2000};
constexpr size_t kKeyMapBytes = KeyValueStoreManagerImpl::kMaxEntries * sizeof(uint16_t);

// The older map: 120 NUL-terminated keys of up to 32 characters.
constexpr size_t kLegacyEntries = 120;
constexpr size_t kLegacyEntryBytes = 33;
constexpr size_t kLegacyMapBytes = kLegacyEntries * kLegacyEntryBytes;
static_assert(kLegacyMapBytes == 3960, "the older map's stored size");

// Entry i holds the hash of the key in slot i; 0 marks a free slot, which is why hashKvsKeyString
// looks for a non-zero hash.
uint16_t mKvsKeyMap[KeyValueStoreManagerImpl::kMaxEntries];

uint32_t SlotKey(size_t index) { return SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(index); }

void EncodeMap(uint8_t (&bytes)[kKeyMapBytes]) {
    for (size_t i = 0; i < KeyValueStoreManagerImpl::kMaxEntries; ++i) {
        // Low byte first, whatever the processor's byte order: 0x1234 is stored as 34 12.
        // DecodeMap must mirror this.
        bytes[2 * i] = static_cast<uint8_t>(mKvsKeyMap[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(mKvsKeyMap[i] >> 8);
    }
}

void DecodeMap(const uint8_t (&bytes)[kKeyMapBytes]) {
    for (size_t i = 0; i < KeyValueStoreManagerImpl::kMaxEntries; ++i) {
        mKvsKeyMap[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
}

CHIP_ERROR WriteMap() {
    uint8_t bytes[kKeyMapBytes];
    EncodeMap(bytes);
    return SilabsConfig::WriteConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, bytes, sizeof(bytes));
}

}  // namespace

KeyValueStoreManagerImpl KeyValueStoreManagerImpl::sInstance;

KeyValueStoreManager& KeyValueStoreMgr() { return KeyValueStoreManagerImpl::sInstance; }
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl() { return KeyValueStoreManagerImpl::sInstance; }

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
    ReturnErrorOnFailure(SilabsConfig::Init());
    // Migrations need the opened store and must finish before the map is read below, so that the
    // read sees what they wrote.
    Silabs::MigrationManager::GetMigrationInstance().applyMigrations();

    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    // Zeroed, so slots that the read does not fill count as free.
    uint8_t bytes[kKeyMapBytes] = {};
    size_t outLen = 0;
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, bytes, sizeof(bytes), outLen);
    // No stored map is the normal state of a new or erased store: start with all slots free.
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);
    DecodeMap(bytes);
    return CHIP_NO_ERROR;
}

void KeyValueStoreManagerImpl::StartKeyMapCleanup() {
    // A one-off thread at the lowest priority, so that the scan gives way to other work.
    QoroThread* thread = qoro_thread_alloc_ex("KvsKeyMapCleanupTask", 2048, KvsKeyMapCleanup, nullptr);
    qoro_thread_set_priority(thread, QoroThreadPriorityLowest);
    // The thread frees itself once it has stopped. The callback is set before the start, otherwise
    // a quick run could end unnoticed.
    qoro_thread_set_state_callback(thread, [](QoroThread* ended, QoroThreadState state, void*) {
        if (state == QoroThreadStateStopped) {
            qoro_thread_free(ended);
        }
    });
    qoro_thread_start(thread);
}

// Takes the first non-zero pair of neighbouring SHA-256 bytes, low byte first. A digest starting
// 00 00 05 gives 0 at i = 0 and 0x0500 at i = 1, which is returned. Stored maps hold these values,
// so a different hash would make existing keys unfindable.
uint16_t KeyValueStoreManagerImpl::hashKvsKeyString(const char* key) {
    uint8_t digest[32];
    VerifyOrDie(Crypto::Hash_SHA256(reinterpret_cast<const uint8_t*>(key), strlen(key), digest) == CHIP_NO_ERROR);
    for (size_t i = 0; i + 1 < sizeof(digest); ++i) {
        const uint16_t hash = static_cast<uint16_t>(digest[i] | digest[i + 1] << 8);
        if (hash != 0) {
            return hash;
        }
    }
    return 0;
}

// Both ends of the slot range belong to it.
bool KeyValueStoreManagerImpl::IsValidKvsNvm3Key(uint32_t nvm3Key) {
    return nvm3Key >= SilabsConfig::kConfigKey_KvsFirstKeySlot && nvm3Key <= SilabsConfig::kConfigKey_KvsLastKeySlot;
}

// Finds the slot that holds `key`. With isSlotNeeded, a key not found gets the first free slot
// instead; that slot is not reserved, and the caller enters the hash after its write has
// succeeded. Without it, a missing key is CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
CHIP_ERROR KeyValueStoreManagerImpl::MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                                                     bool isSlotNeeded) {
    const size_t keyLength = strlen(key);
    auto* stored = static_cast<char*>(Platform::MemoryCalloc(1, keyLength + 1));
    size_t freeSlot = kMaxEntries;
    CHIP_ERROR err = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    for (size_t i = 0; i < kMaxEntries; ++i) {
        // Different keys can share a 16-bit hash, so a match only makes the slot a candidate, and
        // the search goes on if the stored key text differs.
        if (mKvsKeyMap[i] == hash) {
            size_t outLen = 0;
            memset(stored, 0, keyLength + 1);
            // Only the key part at the front of the object is wanted. Errors other than "not
            // found" are left to the comparison below, which also requires that keyLength bytes
            // were read.
            const CHIP_ERROR readErr = SilabsConfig::ReadConfigValueBin(
                SlotKey(i), reinterpret_cast<uint8_t*>(stored), keyLength, outLen);
            if (readErr == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
                ChipLogError(DeviceLayer, "Key Hash with no associated NVM3 entry - potential Shadow key detected");
            } else if (memcmp(stored, key, keyLength) == 0 && outLen == keyLength) {
                nvm3Key = SlotKey(i);
                err = CHIP_NO_ERROR;
                break;
            }
        }
        // The first free slot is noted but the scan continues, as the key may sit further on: with
        // slot 2 free and the key in slot 7, the result must be 7, or the key would be stored
        // twice.
        if (isSlotNeeded && freeSlot == kMaxEntries && mKvsKeyMap[i] == 0) {
            freeSlot = i;
        }
    }
    Platform::MemoryFree(stored);
    if (err == CHIP_NO_ERROR || !isSlotNeeded) {
        return err;
    }
    // All slots are taken, so a new key is refused; existing keys can still be overwritten.
    if (freeSlot == kMaxEntries) {
        return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    }
    nvm3Key = SlotKey(freeSlot);
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size,
                                          size_t* read_bytes_size, size_t offset_bytes) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key, false));

    size_t outLen = 0;
    // The value follows the key text in the object, so the key's length is added to the offset:
    // key "f/1" with offset_bytes 4 reads from byte 7.
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(nvm3Key, static_cast<uint8_t*>(value), value_size,
                                                            outLen, strlen(key) + offset_bytes);
    if (read_bytes_size != nullptr) {
        *read_bytes_size = outLen;
    }
    // Callers know the store's own "not found" code, not that of the configuration layer.
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // A null value is allowed only together with size 0, which stores a key with an empty value.
    VerifyOrReturnError(value != nullptr || value_size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    const uint16_t hash = hashKvsKeyString(key);
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hash, nvm3Key, true));

    const size_t keyLength = strlen(key);
    // Key text without terminator, then the value: key "ab" with 3 value bytes makes an object of
    // 5 bytes.
    auto* object = static_cast<uint8_t*>(Platform::MemoryAlloc(keyLength + value_size));
    memcpy(object, key, keyLength);
    if (value_size > 0) {
        memcpy(object + keyLength, value, value_size);
    }
    // The object is written before the map names it. In the reverse order a failed write would
    // leave a hash with no object behind it.
    const CHIP_ERROR err = SilabsConfig::WriteConfigValueBin(nvm3Key, object, keyLength + value_size);
    Platform::MemoryFree(object);
    ReturnErrorOnFailure(err);

    const size_t index = nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot;
    // An equal hash means the slot already belonged to this key, so the map has not changed and a
    // delayed save is enough.
    if (mKvsKeyMap[index] == hash) {
        ScheduleKeyMapSave();
    } else {
        // A new key must not be lost to a power cut: its map entry is stored
        // before the put returns.
        mKvsKeyMap[index] = hash;
        ForceKeyMapSave();
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    VerifyOrReturnError(key != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key, false));
    // The object goes first, and if that fails the map keeps its entry. Should power fail before
    // the delayed save, the stored map still names the empty slot, which KvsKeyMapCleanup frees
    // later.
    ReturnErrorOnFailure(SilabsConfig::ClearConfigValue(nvm3Key));
    mKvsKeyMap[nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot] = 0;
    ScheduleKeyMapSave();
    return CHIP_NO_ERROR;
}

void KeyValueStoreManagerImpl::ErasePartition() {
    // Covers the map's own key and the slots in one run of numbers, which relies on the map's key
    // lying below the first slot. Failures are ignored, as many of these keys may not exist.
    for (uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap; key <= SilabsConfig::kConfigKey_KvsLastKeySlot;
         ++key) {
        (void)SilabsConfig::ClearConfigValue(key);
    }
    // The empty map is not written back: Init takes a missing one as empty.
    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
}

void KeyValueStoreManagerImpl::ScheduleKeyMapSave() {
    (void)SystemLayer().StartTimer(kKeyMapSaveDelay, OnScheduledKeyMapSave, nullptr);
}

void KeyValueStoreManagerImpl::ForceKeyMapSave() {
    // This write covers whatever a scheduled one would have written.
    if (SystemLayer().IsInitialized()) {
        // Callback and null argument must equal those given to StartTimer, since the pair
        // identifies the timer.
        SystemLayer().CancelTimer(OnScheduledKeyMapSave, nullptr);
    }
    (void)WriteMap();
}

void KeyValueStoreManagerImpl::OnScheduledKeyMapSave(System::Layer*, void*) { (void)WriteMap(); }

int32_t KeyValueStoreManagerImpl::KvsKeyMapCleanup(void*) {
    // The map is shared with puts and deletes on other threads, so the whole scan and the save run
    // under the stack lock.
    PlatformMgr().LockChipStack();
    bool cleared = false;
    for (size_t i = 0; i < kMaxEntries; ++i) {
        // A hash whose object is missing would occupy its slot for good, because the search for a
        // free slot accepts only 0.
        if (mKvsKeyMap[i] != 0 && !SilabsConfig::ConfigValueExists(SlotKey(i))) {
            mKvsKeyMap[i] = 0;
            cleared = true;
        }
    }
    // With nothing freed, the stored map is left alone.
    if (cleared) {
        ForceKeyMapSave();
    }
    PlatformMgr().UnlockChipStack();
    return 0;
}

// Converts the older format, where the map held the key texts and a slot only the value. Each
// value is rewritten with its key in front, in the same slot, and the map entry becomes the hash.
// Entry 5 with key "ab" lies at byte 165 of the old map; its 4-byte value becomes a 6-byte object.
void KeyValueStoreManagerImpl::KvsMapMigration() {
    size_t size = 0;
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsStringKeyMap, size)) {
        return;
    }
    // Only the older map's exact size is the older format; a current map
    // must never be read as one.
    if (size != kLegacyMapBytes) {
        return;
    }
    auto* legacy = static_cast<uint8_t*>(Platform::MemoryAlloc(kLegacyMapBytes));
    size_t outLen = 0;
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, legacy, kLegacyMapBytes, outLen);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Migration failed ! Kvs Key map could not be recovered %lx",
                     static_cast<unsigned long>(err.AsInteger()));
        Platform::MemoryFree(legacy);
        // Without the old map nothing tells which value belongs to which key, so the store is
        // emptied.
        ErasePartition();
        return;
    }
    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    for (size_t i = 0; i < kLegacyEntries; ++i) {
        const char* key = reinterpret_cast<const char*>(legacy + i * kLegacyEntryBytes);
        size_t valueSize = 0;
        // Skips unused entries, entries without a terminator within their 33 bytes, on which
        // strlen would run into the next one, and keys whose value is gone.
        if (key[0] == '\0' || memchr(key, '\0', kLegacyEntryBytes) == nullptr ||
            !SilabsConfig::ConfigValueExists(SlotKey(i), valueSize)) {
            continue;
        }
        const size_t keyLength = strlen(key);
        auto* object = static_cast<uint8_t*>(Platform::MemoryAlloc(keyLength + valueSize + 1));
        memcpy(object, key, keyLength);
        size_t read = 0;
        // An empty value needs no read; the object then consists of the key alone.
        if (valueSize == 0 ||
            SilabsConfig::ReadConfigValueBin(SlotKey(i), object + keyLength, valueSize, read) == CHIP_NO_ERROR) {
            if (SilabsConfig::WriteConfigValueBin(SlotKey(i), object, keyLength + valueSize) == CHIP_NO_ERROR) {
                // Entered only once the object is in its new form, so a slot whose read or write
                // failed stays marked free.
                mKvsKeyMap[i] = hashKvsKeyString(key);
            }
        }
        Platform::MemoryFree(object);
    }
    Platform::MemoryFree(legacy);
    // Replaces the 3960-byte map with the current one, so the size check above ends the next call
    // early and keys are not put in front a second time.
    ForceKeyMapSave();
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
