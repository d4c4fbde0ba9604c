// The stack's synchronous key-value storage, as its users see it.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {

class PersistentStorageDelegate {
public:
    static constexpr uint16_t kKeyLengthMax = 32;

    virtual ~PersistentStorageDelegate() = default;

    // `size` gives the room in `buffer` and receives the stored length; a
    // value longer than the room is CHIP_ERROR_BUFFER_TOO_SMALL.
    virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
    virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
    virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;
};

}  // namespace chip
