/*
 * Drives one advertising set, handle 0, from the stored name and a fixed data template. A start
 * rebuilds the accept list, sends the parameters, the scan settings and the data, and enables the
 * set last; only the status of that last call decides the result, the parameter and data failures
 * being just logged. The paired flag picks the open or the bonded form in the parameter and data
 * steps alike, so both must get the same value. The mutex in the context guards the name block,
 * which ble_advertise_set_name writes and ble_advertise_refresh_data reads.
 */
#include "ble_advertising.h"

#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_string.h"

#define TAG "BleAdvertise"

namespace {
constexpr uint8_t kAdTypeFlags = 0x01;
constexpr uint8_t kAdTypeIncompleteUuid16 = 0x02;
constexpr uint8_t kAdTypeCompleteLocalName = 0x09;
constexpr uint8_t kAdTypeAppearance = 0x19;
constexpr uint8_t kAdTypeManufacturer = 0xFF;
// Bit 1 (0x02, general discoverable) plus bit 2 (0x04, BR/EDR not supported) gives 0x06.
constexpr uint8_t kFlagsGeneralNoBrEdr = 0x06;
constexpr uint16_t kServiceClassUuid = 0x308A;
constexpr uint16_t kAppearance = 0x0880;

constexpr uint8_t kOwnAddressPublic = 0;
constexpr uint8_t kOwnAddressResolvable = 2;
constexpr uint8_t kFilterAnyone = 0;
// Applies the accept list to both scan requests and connection requests, so the list has to hold
// the bonded peer before the set is enabled.
constexpr uint8_t kFilterAcceptListOnly = 3;
constexpr uint8_t kPhyLe1M = 1;
constexpr uint8_t kOperationComplete = 3;
constexpr uint8_t kFragmentPreference = 1;
// 26 kept characters plus the three dots make 29, exactly BLE_ADVERTISE_NAME_MAX.
constexpr size_t kNameTruncatedKeep = 26;
}  // namespace

// Each header length counts the type byte and the data but not itself: 1 + 2 = 3 for a 16-bit
// value. The 16-bit values are stored in the CPU's byte order, which must be little-endian, as on
// air: 0x308A goes out as 8A 30. The anonymous part has to stay a self-contained block, because
// bonded mode sends just those 7 bytes.
const BleAdvertiseConfigPublic advertise_config_template = {
    .anonymous =
        {
            .flags = {{2, kAdTypeFlags}, kFlagsGeneralNoBrEdr},
            .service_class = {{3, kAdTypeIncompleteUuid16}, kServiceClassUuid},
        },
    .appearance = {{3, kAdTypeAppearance}, kAppearance},
    .manufacturer = {{3, kAdTypeManufacturer}, BLE_ADVERTISE_COMPANY_ID},
};

BleAdvertiseContext* ble_advertise_alloc(void) {
    auto* instance = static_cast<BleAdvertiseContext*>(malloc(sizeof(BleAdvertiseContext)));
    instance->lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    instance->local_name = static_cast<BleAdvertiseLocalName*>(calloc(1, sizeof(BleAdvertiseLocalName)));
    // The type is written once here; ble_advertise_set_name later changes the length and the text.
    instance->local_name->header.type = kAdTypeCompleteLocalName;
    return instance;
}

void ble_advertise_set_name(BleAdvertiseContext* instance, const char* new_name) {
    qoro_assert(instance);
    qoro_assert(new_name);
    qoro_check(qoro_mutex_acquire(instance->lock, QoroWaitForever) == QoroStatusOk);
    QoroString* name = qoro_string_alloc_set_str(new_name);
    // A name of exactly 29 characters is kept whole; one of 30 is cut to 26 and gets the dots,
    // ending at 29 again, so the copy below fits the array.
    if (qoro_string_size(name) > BLE_ADVERTISE_NAME_MAX) {
        qoro_string_left(name, kNameTruncatedKeep);
        qoro_string_cat_str(name, "...");
    }
    size_t size = qoro_string_size(name);
    QORO_LOG_I(TAG, "New device name: %s, size: %d", qoro_string_get_cstr(name), (int)size);
    BleAdvertiseLocalName* local_name = instance->local_name;
    // The extra one is the type byte: "Zorvik" has 6 characters and gets length 7.
    local_name->header.length = static_cast<uint8_t>(size + 1);
    // Clears what a longer earlier name left behind. A 29-character name fills the array with no
    // terminator, so readers must go by the header length.
    memset(local_name->data, 0, sizeof(local_name->data));
    memcpy(local_name->data, qoro_string_get_cstr(name), size);
    qoro_string_free(name);
    qoro_mutex_release(instance->lock);
}

// Replaces the whole advertising or scan response data of handle 0 in one call. A size above the
// record's capacity is cut to it, and with size 0 the data pointer is not read, so it may be null.
// A failure is logged and not reported to the caller.
void ble_advertise_set_ae_data(BleAdvertiseAeDataType type, uint8_t size, const void* data) {
    rsi_ble_ae_data_t record = {};
    record.type = type;
    record.adv_handle = 0;
    record.operation = kOperationComplete;
    record.frag_pref = kFragmentPreference;
    record.data_len = size < RSI_BLE_AE_MAX_DATA_LEN ? size : RSI_BLE_AE_MAX_DATA_LEN;
    if (record.data_len != 0) {
        memcpy(record.data, data, record.data_len);
    }
    int32_t status = rsi_ble_set_ae_data(&record);
    if (status != 0) {
        const char* kind = type == BleAdvertiseAeDataTypeAdvertise ? "advertise" : "scan response";
        // The cast to uint32_t keeps a negative status at 32 bits: -5 prints as 0xFFFFFFFB.
        QORO_LOG_W(TAG, "set %s data failed with 0x%lX", kind, (unsigned long)(uint32_t)status);
    }
}

void ble_advertise_refresh_data(BleAdvertiseContext* instance, bool paired) {
    qoro_assert(instance);
    // Held across both data calls, so that a rename cannot change the length or the text while the
    // name block is being copied.
    qoro_check(qoro_mutex_acquire(instance->lock, QoroWaitForever) == QoroStatusOk);
    if (paired) {
        ble_advertise_set_ae_data(BleAdvertiseAeDataTypeAdvertise,
                                  sizeof(BleAdvertiseConfigAnonymous),
                                  &advertise_config_template.anonymous);
        // An empty record overwrites the scan response, so a name published by an earlier open
        // start does not stay visible.
        ble_advertise_set_ae_data(BleAdvertiseAeDataTypeScanResponse, 0, nullptr);
    } else {
        ble_advertise_set_ae_data(BleAdvertiseAeDataTypeAdvertise, sizeof(advertise_config_template),
                                  &advertise_config_template);
        const BleAdvertiseLocalName* local_name = instance->local_name;
        // The header length leaves out its own byte, so the block on air is one longer: 7 + 1 = 8
        // bytes for "Zorvik", 31 for a full name.
        ble_advertise_set_ae_data(BleAdvertiseAeDataTypeScanResponse,
                                  static_cast<uint8_t>(local_name->header.length + 1), local_name);
    }
    qoro_mutex_release(instance->lock);
}

// The key must not be null even in open mode, where its fields are not read and the peer address
// stays zero.
void ble_advertise_set_extended_params(const rsi_bt_event_le_security_keys_t* key,
                                       bool advertise_to_paired_only) {
    qoro_assert(key);
    rsi_ble_ae_adv_params_t params = {};
    params.adv_handle = 0;
    // Bits 0 (connectable), 1 (scannable) and 4 (legacy PDUs): 0x01 + 0x02 + 0x10 = 0x13. Legacy
    // PDUs limit each data block to 31 bytes.
    params.adv_event_prop = 0x0013;
    // Intervals count in units of 0.625 ms: 0x100 is 256 units or 160 ms, and 0x200 is 320 ms.
    params.primary_adv_intterval_min = 0x100;
    params.primary_adv_intterval_max = 0x200;
    // One bit for each of the three primary advertising channels, 37, 38 and 39.
    params.primary_adv_chnl_map = 7;
    params.adv_filter_policy = kFilterAnyone;
    params.own_addr_type = kOwnAddressPublic;
    if (advertise_to_paired_only) {
        params.own_addr_type = kOwnAddressResolvable;
        params.peer_addr_type = key->Identity_addr_type;
        memcpy(params.peer_dev_addr, key->Identity_addr, sizeof(params.peer_dev_addr));
        params.adv_filter_policy = kFilterAcceptListOnly;
    }
    // 0x7F states no preference; the controller picks the power and returns it in
    // selected_tx_power.
    params.adv_tx_power = 0x7F;
    params.primary_adv_phy = kPhyLe1M;
    params.sec_adv_max_skip = 0;
    params.sec_adv_phy = kPhyLe1M;
    params.adv_sid = 0;
    params.scan_req_notify_enable = 0;
    int8_t selected_tx_power = 0;
    int32_t status = rsi_ble_set_ae_params(&params, &selected_tx_power);
    if (status != 0) {
        QORO_LOG_W(TAG, "set ae params failed with 0x%lX", (unsigned long)(uint32_t)status);
    } else {
        QORO_LOG_I(TAG, "Setting AE params successful and selected TX Power is %d dbm",
                   (int)selected_tx_power);
    }
}

void ble_advertise_set_scan_params(void) {
    rsi_ble_ae_set_scan_params_t params = {};
    params.own_addr_type = 0;
    params.scanning_filter_policy = 0;
    params.scanning_phys = 0;
    params.ScanParams[0].ScanType = 1;
    params.ScanParams[0].ScanInterval = 0x100;
    // In units of 0.625 ms, 0x50 is 80 units, a 50 ms window within the 160 ms interval.
    params.ScanParams[0].ScanWindow = 0x50;
    int32_t status = rsi_ble_ae_set_scan_params(&params);
    if (status != 0) {
        QORO_LOG_W(TAG, "set ae scan params failed with 0x%lX", (unsigned long)(uint32_t)status);
    }
}

// Start and stop are the same call with a different flag. Zero duration and zero events set no
// limit, so the set runs until it is disabled or a connection ends it.
int32_t ble_advertise_nwp_start_stop(bool start) {
    rsi_ble_ae_adv_enable_t enable = {};
    enable.enable = start ? 1 : 0;
    enable.no_of_sets = 1;
    enable.adv_handle = 0;
    enable.duration = 0;
    enable.max_ae_events = 0;
    return rsi_ble_start_ae_advertising(&enable);
}

bool ble_advertise_start(BleAdvertiseContext* instance, bool advertise_to_paired_only,
                         const rsi_bt_event_le_security_keys_t* key) {
    qoro_assert(instance);
    qoro_assert(key);
    // The accept list is rebuilt each start, so a bond made or forgotten since
    // the last one changes the mode; its failures are of no consequence here.
    (void)rsi_ble_clear_acceptlist();
    if (advertise_to_paired_only) {
        (void)rsi_ble_addto_acceptlist(key->Identity_addr, key->Identity_addr_type);
    }
    // The parameters come before the data because they create the set that the data calls address
    // by handle.
    ble_advertise_set_extended_params(key, advertise_to_paired_only);
    ble_advertise_set_scan_params();
    ble_advertise_refresh_data(instance, advertise_to_paired_only);
    int32_t status = ble_advertise_nwp_start_stop(true);
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to start advertising: 0x%08lX", (unsigned long)(uint32_t)status);
        return false;
    }
    QORO_LOG_I(TAG, "Start advertising...");
    return true;
}

bool ble_advertise_stop(BleAdvertiseContext* instance) {
    qoro_assert(instance);
    int32_t status = ble_advertise_nwp_start_stop(false);
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to stop advertising: 0x%08lX", (unsigned long)(uint32_t)status);
        return false;
    }
    return true;
}
