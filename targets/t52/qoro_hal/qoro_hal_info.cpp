/*
 * Reports the device as a stream of key/value pairs handed to the caller's callback. A report
 * first gathers the network processor's version and two addresses into three strings, then emits
 * the firmware pairs and after them the chip pairs through one shared property context. Chip
 * settings are cut out of the boot record with a table of bit positions at the moment each pair is
 * emitted. The end of the report is marked by a flag in that context, raised just before the last
 * pair, so the order of emission matters.
 */
#include "qoro_hal_info.h"

#include <stdlib.h>

#include "crypto_backup_verify.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "rsi_bt_common_apis.h"
#include "sl_rps.h"
#include "sl_si91x_mbr.h"
#include "sl_wifi.h"
#include "version.h"

#define TAG "QoroHalInfo"

namespace {

constexpr unsigned kNwpRounds = 10;
// Starting text of the three strings; it reaches the report when the query behind a string never
// succeeds.
constexpr const char* kUnknown = "unknown";
constexpr const char* kMacFormat = "%02x:%02x:%02x:%02x:%02x:%02x";

// A field of the network processor's boot record: its byte and bits.
struct MbrField {
    // Offset from the start of the boot record. A field must lie within one byte, so first_bit +
    // bits is at most 8.
    uint16_t byte;
    uint8_t first_bit;
    uint8_t bits;
};

constexpr MbrField kTaSecureBootEnable = {337, 6, 1};
constexpr MbrField kTaAntiRollBack = {337, 7, 1};
constexpr MbrField kTaDigitalSignatureValidation = {338, 0, 1};
constexpr MbrField kM4AntiRollBack = {338, 1, 1};
constexpr MbrField kM4DigitalSignatureValidation = {338, 2, 1};
// Two bits wide because it holds a mode from 0 to 3, not a flag.
constexpr MbrField kTaEncryptFirmware = {343, 1, 2};
constexpr MbrField kM4SecureBootEnable = {345, 4, 1};
constexpr MbrField kM4EncryptFirmware = {345, 5, 1};
// In the three kDisable fields a set bit means the feature is off, so they are reported through
// mbr_clear.
constexpr MbrField kDisableTaJtag = {351, 4, 1};
constexpr MbrField kDisableM4Jtag = {354, 2, 1};
constexpr MbrField kDisableM4AccessFromTassSec = {354, 4, 1};
constexpr MbrField kM4FwEncryptionMode = {357, 4, 2};
constexpr MbrField kMbrVariant = {404, 0, 8};

// Read in place: the record lives in flash outside the firmware image.
uint8_t mbr_field(const MbrField& field) {
    const uint8_t byte = SL_SI91X_MBR->bytes[field.byte];
    // Shift the field down, then mask it to its width. For {343, 1, 2} a byte of 0x04 gives 0x04
    // >> 1 = 2, and 2 & 3 = 2. A width of 8 gives the mask 0xFF, the whole byte.
    return static_cast<uint8_t>((byte >> field.first_bit) & ((1u << field.bits) - 1u));
}

const char* boolean(bool value) { return value ? "true" : "false"; }

const char* mbr_flag(const MbrField& field) { return boolean(mbr_field(field) != 0); }

// For bits that disable something: a clear bit reads as "true", meaning the feature is available.
const char* mbr_clear(const MbrField& field) { return boolean(mbr_field(field) == 0); }

// Copies into b first so that both byte orders share one format. Reversed, the bytes 01 00 00 91
// 17 02 print as 02:17:91:00:00:01.
void print_mac(QoroString* out, const uint8_t* bytes, bool reversed) {
    uint8_t b[6];
    for (int i = 0; i < 6; ++i) {
        b[i] = reversed ? bytes[5 - i] : bytes[i];
    }
    qoro_string_printf(out, kMacFormat, b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Stops at the first query that fails, so a failed version query leaves both addresses unasked in
// this round. The next round starts again from the version, even if it had been answered.
bool nwp_round(QoroHalInfoNwp* instance) {
    return qoro_hal_info_get_nwp_version(instance->firmware_version) &&
           qoro_hal_info_get_nwp_ble_mac(instance->mac_ble) &&
           qoro_hal_info_get_nwp_wifi_mac(instance->mac_wifi);
}

// Emits the first 10 pairs. The number before the key parts is how many of them follow, and must
// match them, since the value is the argument right after.
void emit_firmware(PropertyValueContext* ctx, const Version* version) {
    // With '.' the key sl.firmware.commit would be both a value and the parent of
    // sl.firmware.commit.dirty, so the hash gets a fourth part, and the branch name likewise.
    const bool dotted = ctx->sep == '.';
    uint16_t api_major = 0;
    uint16_t api_minor = 0;
    qoro_hal_info_get_api_version(&api_major, &api_minor);
    if (dotted) {
        property_value_out(ctx, nullptr, 4, "sl", "firmware", "commit", "hash",
                           version_get_githash(version));
    } else {
        property_value_out(ctx, nullptr, 3, "sl", "firmware", "commit",
                           version_get_githash(version));
    }
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "commit", "dirty",
                       boolean(version_get_dirty_flag(version)));
    if (dotted) {
        property_value_out(ctx, nullptr, 4, "sl", "firmware", "branch", "name",
                           version_get_gitbranch(version));
    } else {
        property_value_out(ctx, nullptr, 3, "sl", "firmware", "branch",
                           version_get_gitbranch(version));
    }
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "version", version_get_version(version));
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "builddate",
                       version_get_builddate(version));
    property_value_out(ctx, "%d", 3, "sl", "firmware", "target",
                       static_cast<int>(version_get_target(version)));
    property_value_out(ctx, "%d", 4, "sl", "firmware", "api", "major",
                       static_cast<int>(api_major));
    property_value_out(ctx, "%d", 4, "sl", "firmware", "api", "minor",
                       static_cast<int>(api_minor));
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "origin", "fork",
                       version_get_firmware_origin(version));
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "origin", "git",
                       version_get_git_origin(version));
}

// Emits the remaining 17 pairs. The strings in nwp must still be alive here.
void emit_chip(PropertyValueContext* ctx, const QoroHalInfoNwp* nwp) {
    property_value_out(ctx, nullptr, 3, "sl", "wifi", "mac", qoro_string_get_cstr(nwp->mac_wifi));
    property_value_out(ctx, nullptr, 3, "sl", "ble", "mac", qoro_string_get_cstr(nwp->mac_ble));
    property_value_out(ctx, nullptr, 3, "sl", "nwp", "firmware",
                       qoro_string_get_cstr(nwp->firmware_version));
    property_value_out(ctx, nullptr, 3, "sl", "nwp", "antirollback", mbr_flag(kTaAntiRollBack));
    property_value_out(ctx, nullptr, 3, "sl", "nwp", "signature",
                       mbr_flag(kTaDigitalSignatureValidation));
    property_value_out(ctx, nullptr, 3, "sl", "nwp", "encrypt",
                       qoro_hal_info_get_encryption_mode(mbr_field(kTaEncryptFirmware)));
    property_value_out(ctx, nullptr, 3, "sl", "nwp", "secureboot", mbr_flag(kTaSecureBootEnable));
    property_value_out(ctx, nullptr, 3, "sl", "m4", "antirollback", mbr_flag(kM4AntiRollBack));
    property_value_out(ctx, nullptr, 3, "sl", "m4", "signature",
                       mbr_flag(kM4DigitalSignatureValidation));
    property_value_out(ctx, nullptr, 3, "sl", "m4", "encrypt", mbr_flag(kM4EncryptFirmware));
    property_value_out(ctx, nullptr, 3, "sl", "m4", "secureboot", mbr_flag(kM4SecureBootEnable));
    property_value_out(ctx, nullptr, 3, "sl", "m4", "encryptionmode",
                       qoro_hal_info_get_encryption_mode(mbr_field(kM4FwEncryptionMode)));
    property_value_out(ctx, nullptr, 3, "sl", "m4", "accessfromtass",
                       mbr_clear(kDisableM4AccessFromTassSec));
    property_value_out(ctx, nullptr, 3, "sl", "m4", "debug", mbr_clear(kDisableM4Jtag));
    property_value_out(ctx, nullptr, 3, "sl", "enclave", "valid",
                       boolean(crypto_backup_verify_enclave()));
    property_value_out(ctx, nullptr, 3, "sl", "nwp", "debug", mbr_clear(kDisableTaJtag));
    // Has to stay directly above the final pair, because whatever is emitted after it is marked as
    // last. A new pair belongs above this line.
    ctx->last = true;
    property_value_out(ctx, "%02x", 3, "sl", "mbr", "variant",
                       static_cast<unsigned>(mbr_field(kMbrVariant)));
}

}  // namespace

extern "C" {

// The caller owns the result and releases it with qoro_hal_info_nwp_free.
QoroHalInfoNwp* qoro_hal_info_nwp_alloc(void) {
    auto* instance = static_cast<QoroHalInfoNwp*>(calloc(1, sizeof(QoroHalInfoNwp)));
    qoro_check(instance != nullptr);
    instance->firmware_version = qoro_string_alloc_set_str(kUnknown);
    instance->mac_ble = qoro_string_alloc_set_str(kUnknown);
    instance->mac_wifi = qoro_string_alloc_set_str(kUnknown);
    return instance;
}

void qoro_hal_info_nwp_free(QoroHalInfoNwp* instance) {
    qoro_check(instance != nullptr);
    // The strings go first, as their pointers live in the block freed at the end.
    qoro_string_free(instance->firmware_version);
    qoro_string_free(instance->mac_ble);
    qoro_string_free(instance->mac_wifi);
    free(instance);
}

// Repeats rounds until all three queries succeed within the same one. If none does, it logs an
// error and returns normally, and the strings keep whatever they hold by then.
void qoro_hal_info_get_nwp(QoroHalInfoNwp* instance) {
    qoro_check(instance != nullptr);
    qoro_record_open("wifi");
    bool answered = false;
    for (unsigned round = 0; round < kNwpRounds && !answered; ++round) {
        answered = nwp_round(instance);
    }
    if (!answered) {
        QORO_LOG_E(TAG, "Failed to get NWP info");
    }
    qoro_record_close("wifi");
}

// On failure it returns before touching out, which lets "unknown" or an earlier answer survive.
// The two address queries keep the same rule.
bool qoro_hal_info_get_nwp_version(QoroString* out) {
    sl_wifi_firmware_version_t record = {};
    if (sl_wifi_get_firmware_version(&record) != SL_STATUS_OK) {
        return false;
    }
    SlRpsNwpVersion version = {};
    version.major = record.major;
    version.minor = record.minor;
    version.patch = record.patch_num;
    // Build 0x0123 becomes 0x23 and shows as 35.
    version.build = static_cast<uint8_t>(record.build_num & 0xFF);
    version.security = record.security_version;
    version.rom_id = record.rom_id;
    version.chip_id = record.chip_id;
    version.customer_id = record.customer_id;
    sl_rps_format_nwp_version(out, &version);
    return true;
}

bool qoro_hal_info_get_nwp_ble_mac(QoroString* out) {
    uint8_t address[6] = {};
    if (rsi_bt_get_local_device_address(address) != 0) {
        return false;
    }
    // Stored least significant byte first; read most significant first.
    print_mac(out, address, true);
    return true;
}

bool qoro_hal_info_get_nwp_wifi_mac(QoroString* out) {
    sl_mac_address_t mac = {};
    if (sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac) != SL_STATUS_OK) {
        return false;
    }
    // These octets are already in printing order.
    print_mac(out, mac.octet, false);
    return true;
}

void qoro_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    qoro_check(major != nullptr && minor != nullptr);
    *major = 0;
    *minor = 0;
}

// Returns string literals, so there is nothing to free. A two-bit field can also hold 3, which
// ends in the default case.
const char* qoro_hal_info_get_encryption_mode(uint8_t mode) {
    switch (mode) {
        case 0:
            return "none";
        case 1:
            return "ctr";
        case 2:
            return "xts";
        default:
            return "unknown";
    }
}

// The key and value strings belong to this function and are reused by both emitters, so they are
// freed only after the last pair.
void qoro_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    PropertyValueContext ctx = {};
    ctx.key = qoro_string_alloc();
    ctx.value = qoro_string_alloc();
    ctx.out = out;
    ctx.sep = sep;
    ctx.last = false;
    ctx.context = context;
    QoroHalInfoNwp* nwp = qoro_hal_info_nwp_alloc();
    qoro_hal_info_get_nwp(nwp);
    const Version* version = version_get();
    // Without version data nothing is emitted, so the callback sees no last pair either.
    if (version != nullptr) {
        emit_firmware(&ctx, version);
        // Opened again because qoro_hal_info_get_nwp closed the record before returning.
        qoro_record_open("wifi");
        emit_chip(&ctx, nwp);
        qoro_record_close("wifi");
    }
    qoro_hal_info_nwp_free(nwp);
    qoro_string_free(ctx.key);
    qoro_string_free(ctx.value);
}

}  // extern "C"
