/*
 * Adapts the persistent storage interface to a key-value store manager, passing reads, writes and
 * deletes on. Until a manager is set, each call returns CHIP_ERROR_INCORRECT_STATE.
 */
#include "platform/KvsPersistentStorageDelegate.h"

#include "lib/support/CodeUtils.h"

namespace chip {

CHIP_ERROR KvsPersistentStorageDelegate::SyncGetKeyValue(const char* key, void* buffer,
                                                         uint16_t& size) {
    VerifyOrReturnError(mKvsManager != nullptr, CHIP_ERROR_INCORRECT_STATE);
    size_t read = 0;
    const CHIP_ERROR err = mKvsManager->Get(key, buffer, size, &read);
    // On entry size is the buffer's capacity, on return the number of bytes read. It is
    // overwritten on failure as well, so a caller must set it again before another try.
    size = static_cast<uint16_t>(read);
    return err;
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncSetKeyValue(const char* key, const void* value,
                                                         uint16_t size) {
    VerifyOrReturnError(mKvsManager != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mKvsManager->Put(key, value, size);
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncDeleteKeyValue(const char* key) {
    VerifyOrReturnError(mKvsManager != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mKvsManager->Delete(key);
}

}  // namespace chip
