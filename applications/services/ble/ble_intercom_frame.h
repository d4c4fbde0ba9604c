/*
 * Channel 5's wire format, shared by the firmware and the peer: the frame
 * header, the service data pack and its characteristic records, and the
 * whole-pack check that runs before any record of a received pack applies.
 * All inline and host-free. Multi-byte fields are little-endian; both ends
 * are little-endian, so the packed structures are the bytes on the wire.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_INTERCOM_FRAME_MAX_SIZE 1004u
#define BLE_INTERCOM_FRAME_GENERIC_DATA_SIZE 1005u
/* A characteristic keeps its value lengths in 8 bits. */
#define BLE_CHARACTERISTIC_MAX_DATA_SIZE 255u

typedef enum : uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum : uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

typedef enum : uint8_t {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandDeinit = 2,
    BleCommandEnable = 3,
    BleCommandDisable = 4,
    BleCommandGetStatus = 5,
    BleCommandSetStatus = 6,
    BleCommandForgetPairing = 7,
    BleCommandCount = 8,
} BleSystemCommand;

typedef enum : uint8_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandDeinit = 2,
    BleServiceCommandRun = 3,
    BleServiceCommandUpdate = 4,
    BleServiceCommandCount = 5,
} BleServiceCommandEnum;

typedef struct __attribute__((packed)) {
    uint8_t result;
    uint8_t command;
    uint16_t service_index;
    uint32_t num;
    uint8_t source;     /* BleIntercomFrameSource */
    uint8_t frame_type; /* BleIntercomFrameType */
    uint32_t data_size;
} BleIntercomFrameHeader;
static_assert(sizeof(BleIntercomFrameHeader) == 14, "channel-5 header is 14 bytes");

typedef struct __attribute__((packed)) {
    BleIntercomFrameHeader header;
    uint8_t data[BLE_INTERCOM_FRAME_GENERIC_DATA_SIZE];
} BleIntercomFrameGeneric;
static_assert(sizeof(BleIntercomFrameGeneric) == 1019, "receive mailbox is 1019 bytes");

typedef uint32_t BleCharacteristicCountType;

/* The pack's head; `char_count` records follow back to back. */
typedef struct __attribute__((packed)) {
    BleCharacteristicCountType char_count;
} BleIntercomServiceData;
static_assert(sizeof(BleIntercomServiceData) == 4, "pack head is 4 bytes");

typedef struct __attribute__((packed)) {
    uint16_t index;
    uint16_t data_size;
    uint8_t frame_type; /* BleIntercomFrameType */
    uint32_t seq_num;
} BleCharacteristicDataHeader;
static_assert(sizeof(BleCharacteristicDataHeader) == 9, "record header is 9 bytes");

/* Record `i` of a pack: header then `data_size` value bytes. */
typedef struct __attribute__((packed)) {
    BleCharacteristicDataHeader header;
    uint8_t data[];
} BleCharacteristicData;

/*
 * A received pack, checked whole: at least the head, every record wholly
 * inside, indexes below `char_count_limit`, frame types 1 or 2, and a
 * Request's value 1 to 255 bytes. Only a pack that passes is ever applied.
 */
static inline bool ble_intercom_service_data_check(const uint8_t* pack, size_t size,
                                                   size_t char_count_limit) {
    if (pack == NULL || size < sizeof(BleIntercomServiceData)) {
        return false;
    }
    BleIntercomServiceData head;
    memcpy(&head, pack, sizeof(head));
    size_t offset = sizeof(head);
    for (uint32_t i = 0; i < head.char_count; ++i) {
        if (size - offset < sizeof(BleCharacteristicDataHeader)) {
            return false;
        }
        BleCharacteristicDataHeader record;
        memcpy(&record, pack + offset, sizeof(record));
        offset += sizeof(record);
        if (size - offset < record.data_size) {
            return false;
        }
        offset += record.data_size;
        if (record.index >= char_count_limit) {
            return false;
        }
        if (record.frame_type == BleIntercomFrameTypeRequest) {
            if (record.data_size == 0 || record.data_size > BLE_CHARACTERISTIC_MAX_DATA_SIZE) {
                return false;
            }
        } else if (record.frame_type != BleIntercomFrameTypeResponse) {
            return false;
        }
    }
    return true;
}

typedef enum : uint8_t {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2,
    BleServiceStatusAdvertising = 3,
    BleServiceStatusConnectable = 4,
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
    BleServiceStatusCount = 7,
} BleServiceStatus;

#define BLE_ADDRESS_TEXT_SIZE 18u
#define BLE_SERVICE_COUNT 6u

/* The data of GetStatus replies and SetStatus requests. */
typedef struct __attribute__((packed)) {
    uint8_t status; /* BleServiceStatus */
    char remote_device_address[BLE_ADDRESS_TEXT_SIZE];
} BleState;
static_assert(sizeof(BleState) == 19, "status data is 19 bytes");

typedef enum : uint8_t {
    BleIntercomFrameOk = 0,
    BleIntercomFrameBadSize,
    BleIntercomFrameBadSource,
    BleIntercomFrameBadType,
    BleIntercomFrameBadCommand,
    BleIntercomFrameBadServiceIndex,
} BleIntercomFrameCheck;

/*
 * A received channel-5 frame, checked before anything copies it: its size
 * agrees with its header and the limits, and its source, type, command and
 * service index are ones the protocol has.
 */
static inline BleIntercomFrameCheck ble_intercom_frame_check(const uint8_t* frame, size_t size) {
    if (frame == NULL || size < sizeof(BleIntercomFrameHeader) ||
        size > BLE_INTERCOM_FRAME_MAX_SIZE) {
        return BleIntercomFrameBadSize;
    }
    BleIntercomFrameHeader header;
    memcpy(&header, frame, sizeof(header));
    if (header.data_size != size - sizeof(header)) {
        return BleIntercomFrameBadSize;
    }
    if (header.frame_type != BleIntercomFrameTypeRequest &&
        header.frame_type != BleIntercomFrameTypeResponse) {
        return BleIntercomFrameBadType;
    }
    if (header.source == BleIntercomFrameSourceSystem) {
        if (header.command == BleCommandUnknown || header.command >= BleCommandCount) {
            return BleIntercomFrameBadCommand;
        }
        /* Nothing answers these two. */
        if (header.frame_type == BleIntercomFrameTypeResponse &&
            (header.command == BleCommandDeinit || header.command == BleCommandSetStatus)) {
            return BleIntercomFrameBadCommand;
        }
        return BleIntercomFrameOk;
    }
    if (header.source != BleIntercomFrameSourceService) {
        return BleIntercomFrameBadSource;
    }
    if (header.command == BleServiceCommandUnknown || header.command >= BleServiceCommandCount) {
        return BleIntercomFrameBadCommand;
    }
    if (header.service_index >= BLE_SERVICE_COUNT) {
        return BleIntercomFrameBadServiceIndex;
    }
    return BleIntercomFrameOk;
}

/* A status as the other side may set it: a known status, and no address or a whole one. */
static inline bool ble_state_check(const uint8_t* data, size_t size) {
    if (data == NULL || size != sizeof(BleState)) {
        return false;
    }
    BleState state;
    memcpy(&state, data, sizeof(state));
    if (state.status >= BleServiceStatusCount) {
        return false;
    }
    const char* text = state.remote_device_address;
    bool all_zero = true;
    for (size_t i = 0; i < BLE_ADDRESS_TEXT_SIZE; ++i) {
        all_zero = all_zero && text[i] == 0;
    }
    if (all_zero) {
        return true;
    }
    for (size_t i = 0; i < BLE_ADDRESS_TEXT_SIZE - 1; ++i) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (i % 3 == 2 ? c != ':' : !hex) {
            return false;
        }
    }
    return text[BLE_ADDRESS_TEXT_SIZE - 1] == 0;
}

/* Walks a checked pack: calls `visit` for each record with its value. */
typedef bool (*BleIntercomServiceDataVisitor)(const BleCharacteristicDataHeader* record,
                                              const uint8_t* data, void* context);

static inline bool ble_intercom_service_data_for_each(const uint8_t* pack,
                                                      BleIntercomServiceDataVisitor visit,
                                                      void* context) {
    BleIntercomServiceData head;
    memcpy(&head, pack, sizeof(head));
    size_t offset = sizeof(head);
    for (uint32_t i = 0; i < head.char_count; ++i) {
        BleCharacteristicDataHeader record;
        memcpy(&record, pack + offset, sizeof(record));
        offset += sizeof(record);
        if (!visit(&record, pack + offset, context)) {
            return false;
        }
        offset += record.data_size;
    }
    return true;
}

#ifdef __cplusplus
}
#endif
