/*
 * Keeps one BLE bond in memory and in NVM, and loads its identity keys into the radio processor.
 * At start `ble_security_init` reads the stored record, then sets up privacy from whatever the
 * record holds: a stored local IRK leads to address resolution for the bonded peer, an absent one
 * to a random IRK. The setters change memory only, so a new bond lasts over a restart only after
 * `ble_security_save_data`. An all-zero key means "not present" throughout, which is why an empty
 * record is a zeroed one.
 */
#include "ble_security.h"

#include <stdlib.h>
#include <string.h>

#include "nvm.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_random.h"

#define TAG "BleSecurity"

namespace {
// 900 seconds are 15 minutes between changes of the resolvable private address.
constexpr uint16_t kRpaTimeoutS = 900;
constexpr uint8_t kResolvingListAdd = 1;
constexpr uint8_t kResolvingListClear = 3;
// In Bluetooth's network privacy mode a listed peer that has given an IRK is accepted under a
// private address, not under its identity address.
constexpr uint8_t kNetworkPrivacy = 0;
// Identify the privacy calls in their failure lines.
constexpr int kLineResolutionEnable = 1;
constexpr int kLinePrivacyMode = 2;
constexpr int kLineResolutionDisable = 3;

// Key material leaves no copy behind: a plain memset may be elided.
void secure_zero(void* memory, size_t size) {
    // Writes through a volatile pointer count as observable, so the compiler has to keep them even
    // when the buffer is not read again.
    volatile auto* bytes = static_cast<volatile uint8_t*>(memory);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

// Leaves the version set and all other bytes zero, which the presence tests read as no keys.
void reset_record(BleSecurityData* data) {
    secure_zero(data, sizeof(*data));
    data->version = BLE_SECURITY_DATA_VERSION;
}

// The handle is used only between this and `close_nvm`; the callers pair the two on success and
// failure alike.
Nvm* open_nvm() {
    return static_cast<Nvm*>(qoro_record_open("nvm"));
}
void close_nvm() {
    qoro_record_close("nvm");
}

}  // namespace

BleSecurityData* ble_security_alloc(void) {
    auto* data = static_cast<BleSecurityData*>(malloc(sizeof(BleSecurityData)));
    reset_record(data);
    return data;
}

// Stops at the first non-zero byte. A size of 0 gives false.
bool ble_security_key_is_present(const uint8_t* key, uint32_t size) {
    qoro_assert(key);
    for (uint32_t i = 0; i < size; ++i) {
        if (key[i] != 0) {
            return true;
        }
    }
    return false;
}

// Judges by the long-term key alone; a record that holds just identity keys is not a pairing.
bool ble_security_pairing_present(const BleSecurityData* data) {
    qoro_assert(data);
    return ble_security_key_is_present(data->ltk.localltk, sizeof(data->ltk.localltk));
}

static bool read_record(Nvm* nvm, BleSecurityData* data) {
    size_t size = 0;
    if (!nvm_exists(nvm, NvmKeyBlePairingData, &size)) {
        QORO_LOG_W(TAG, "Security data missing");
        return false;
    }
    // The record is copied as raw bytes, so only an exact size fits the layout: 117 bytes instead
    // of 118 are refused before anything is read.
    if (size != sizeof(BleSecurityData)) {
        QORO_LOG_W(TAG, "Wrong entity size %d != %d", (int)size, (int)sizeof(BleSecurityData));
        return false;
    }
    // Read aside, so that a failed read leaves the record as it was.
    BleSecurityData stored;
    bool ok = nvm_read(nvm, NvmKeyBlePairingData, &stored, sizeof(stored));
    if (ok) {
        memcpy(data, &stored, sizeof(stored));
    } else {
        QORO_LOG_W(TAG, "Failed to read security data");
    }
    // Wiped on both paths, as a failed read may have filled part of the buffer.
    secure_zero(&stored, sizeof(stored));
    return ok;
}

bool ble_security_load_data(BleSecurityData* data) {
    qoro_assert(data);
    bool ok = read_record(open_nvm(), data);
    close_nvm();
    return ok;
}

bool ble_security_save_data(const BleSecurityData* data) {
    qoro_assert(data);
    bool ok = nvm_write(open_nvm(), NvmKeyBlePairingData, data, sizeof(*data));
    close_nvm();
    return ok;
}

bool ble_security_delete_data(BleSecurityData* data) {
    qoro_assert(data);
    bool ok = nvm_delete(open_nvm(), NvmKeyBlePairingData);
    close_nvm();
    reset_record(data);
    return ok;
}

// Points into the record itself, so a later set, load or delete changes what the caller sees.
const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(
    const BleSecurityData* data) {
    qoro_assert(data);
    return &data->ltk;
}

void ble_security_set_pairing_data(BleSecurityData* data,
                                   const rsi_bt_event_encryption_enabled_t* pairing) {
    qoro_assert(data);
    qoro_assert(pairing);
    memcpy(&data->ltk, pairing, sizeof(data->ltk));
}

const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* data) {
    qoro_assert(data);
    return &data->irk;
}

void ble_security_set_rpa_data(BleSecurityData* data, const rsi_bt_event_le_security_keys_t* keys) {
    qoro_assert(data);
    qoro_assert(keys);
    memcpy(&data->irk, keys, sizeof(data->irk));
}

// The random IRK goes to the processor only and is not put in the record. `local_irk` stays as it
// was, and a boot without a stored one draws a new key.
void ble_security_generate_and_set_irk(void) {
    uint8_t irk[16];
    qoro_hal_random_fill_buf(irk, sizeof(irk));
    int32_t status = rsi_ble_set_local_irk_value(irk);
    secure_zero(irk, sizeof(irk));
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to set generated IRK: %08lX", (unsigned long)(uint32_t)status);
    }
}

// Works in a fixed order: the peer enters the resolving list, resolution is switched on, then the
// privacy mode is set for that listed peer. The first failure ends the sequence and leaves the
// earlier steps in force.
bool ble_security_rpa_enable(BleSecurityData* data) {
    qoro_assert(data);
    uint8_t size = 0;
    // The size is only logged, yet a failure to read it ends the set-up.
    int32_t status = rsi_ble_get_resolving_list_size(&size);
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to get resolving list size: 0x%08lx",
                   (unsigned long)(uint32_t)status);
        return false;
    }
    QORO_LOG_I(TAG, "Resolving list size: %d", size);
    const rsi_bt_event_le_security_keys_t& irk = data->irk;
    status = rsi_ble_resolvlist(kResolvingListAdd, irk.Identity_addr_type, irk.Identity_addr,
                                irk.remote_irk, irk.local_irk);
    if (status != 0) {
        QORO_LOG_W(TAG, "rsi_ble_resolvlist status: 0x%08lx", (unsigned long)(uint32_t)status);
        return false;
    }
    status = rsi_ble_set_addr_resolution_enable(1, kRpaTimeoutS);
    if (status != 0) {
        QORO_LOG_W(TAG, "line %d -> status: 0x%lx", kLineResolutionEnable,
                   (unsigned long)(uint32_t)status);
        return false;
    }
    status = rsi_ble_set_privacy_mode(irk.Identity_addr_type, irk.Identity_addr, kNetworkPrivacy);
    if (status != 0) {
        QORO_LOG_W(TAG, "line %d -> status: 0x%lx", kLinePrivacyMode,
                   (unsigned long)(uint32_t)status);
        return false;
    }
    return true;
}

// Undoes `ble_security_rpa_enable` in reverse: resolution off first, then the list emptied. The
// result covers these two steps; trouble with the new IRK is only logged.
bool ble_security_rpa_disable(void) {
    int32_t status = rsi_ble_set_addr_resolution_enable(0, kRpaTimeoutS);
    if (status != 0) {
        QORO_LOG_W(TAG, "line %d -> status: 0x%lx", kLineResolutionDisable,
                   (unsigned long)(uint32_t)status);
        return false;
    }
    const uint8_t no_addr[6] = {};
    const uint8_t no_irk[16] = {};
    status = rsi_ble_resolvlist(kResolvingListClear, 0, no_addr, no_irk, no_irk);
    if (status != 0) {
        QORO_LOG_W(TAG, "Unable to clear resolvlist %08lX", (unsigned long)(uint32_t)status);
        return false;
    }
    ble_security_generate_and_set_irk();
    QORO_LOG_I(TAG, "RPA disabled");
    return true;
}

void ble_security_rpa_init(BleSecurityData* data) {
    qoro_assert(data);
    // Tests the local IRK, not the long-term key, so an identity stored without a pairing still
    // gets resolution.
    if (!ble_security_key_is_present(data->irk.local_irk, sizeof(data->irk.local_irk))) {
        ble_security_generate_and_set_irk();
        return;
    }
    int32_t status = rsi_ble_set_local_irk_value(data->irk.local_irk);
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to set IRK: %08lX", (unsigned long)(uint32_t)status);
        return;
    }
    if (ble_security_rpa_enable(data)) {
        QORO_LOG_I(TAG, "RPA init done");
    } else {
        QORO_LOG_W(TAG, "RPA init failed");
    }
}

bool ble_security_init(BleSecurityData* data) {
    qoro_assert(data);
    // A failed load skips the presence test and leaves the record as it was. Privacy is set up in
    // either case, and its failure does not alter the result.
    bool bonded = ble_security_load_data(data) && ble_security_pairing_present(data);
    ble_security_rpa_init(data);
    return bonded;
}
