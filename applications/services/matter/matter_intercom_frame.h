/* Channel 8's message, 538 bytes both ways: the firmware's and the other
 * side's view. The sender zero-fills the whole frame before it sets the
 * fields of its type; multi-byte fields are little-endian. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Two leading bytes plus the largest body, the initialization: 1 + 20 + 1 + 512 + 2 = 536. */
#define MATTER_INTERCOM_FRAME_SIZE 538u
#define MATTER_HARDWARE_VERSION_STR_SIZE 20u
/* Both the size of the data array and the highest length the request check accepts. */
#define MATTER_CERTIFICATE_DECLARATION_SIZE 512u
#define MATTER_QR_CODE_SIZE 256u
#define MATTER_MANUAL_CODE_SIZE 27u

/* The values travel on the wire, so both sides must agree on them. The request check accepts 0 and
   2 to 5; it refuses 1, 6, 7 and 8, as well as Max and anything above. */
typedef enum : uint8_t {
    MatterIntercomFrameTypeInitialization = 0,
    MatterIntercomFrameTypeBackendReady = 1,
    MatterIntercomFrameTypeSwitchState = 2,
    MatterIntercomFrameTypeSwitchStartupMode = 3,
    MatterIntercomFrameTypeReset = 4,
    MatterIntercomFrameTypeCommission = 5,
    MatterIntercomFrameTypePairingCodes = 6,
    MatterIntercomFrameTypeCommissionStatus = 7,
    MatterIntercomFrameTypeFabricCountUpdate = 8,
    MatterIntercomFrameTypeMax = 9,
} MatterIntercomFrameType;

/* Zero is Unknown, so a state byte left at its zero fill does not read as Off. */
typedef enum : uint8_t {
    MatterSwitchStateUnknown = 0,
    MatterSwitchStateOff = 1,
    MatterSwitchStateOn = 2,
    MatterSwitchStateMax = 3,
} MatterSwitchState;

/* Unlike the switch state, zero is a real mode here, so a zero-filled byte means Off. */
typedef enum : uint8_t {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
    MatterSwitchStartupModeMAX = 4,
} MatterSwitchStartupMode;

typedef enum : uint8_t {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
    MatterCommissioningStatusMAX = 4,
} MatterCommissioningStatus;

/* The length follows the full array instead of leading it, so it stays at a fixed place however
   short the declaration is. */
typedef struct __attribute__((packed)) {
    uint8_t data[MATTER_CERTIFICATE_DECLARATION_SIZE];
    uint16_t length; /* valid bytes of data */
} MatterCertificateDeclaration;

/* The largest member of the frame's union: its 536 bytes fill the body exactly, so any growth here
   changes the frame size and fails the size assertion below. */
typedef struct __attribute__((packed)) {
    uint8_t hardware_version_num;
    char hardware_version_str[MATTER_HARDWARE_VERSION_STR_SIZE];
    uint8_t reserved;
    MatterCertificateDeclaration cd;
} MatterIntercomInitializationFrame;

typedef struct __attribute__((packed)) {
    /* The request check does not look at this value, so the code that reads it has to handle
       numbers outside the enum. */
    uint8_t state; /* MatterSwitchState */
} MatterIntercomSwitchStateFrame;

typedef struct __attribute__((packed)) {
    uint8_t mode; /* MatterSwitchStartupMode */
} MatterIntercomStartupModeFrame;

/* Takes 1 + 256 + 27 = 284 of the 536 body bytes; the remainder of the frame is still sent. */
typedef struct __attribute__((packed)) {
    uint8_t success;
    char qr_code[MATTER_QR_CODE_SIZE];
    char manual_code[MATTER_MANUAL_CODE_SIZE];
} MatterIntercomPairingCodesFrame;

typedef struct __attribute__((packed)) {
    uint8_t status; /* MatterCommissioningStatus */
} MatterIntercomCommissionStatusFrame;

typedef struct __attribute__((packed)) {
    uint8_t fabric_count;
} MatterIntercomFabricCountUpdateFrame;

/* The type says which union member holds the data, so it has to be checked before any member is
   read. Packing removes padding, which puts every member at offset 2. */
typedef struct __attribute__((packed)) {
    uint8_t type; /* MatterIntercomFrameType */
    uint8_t reserved;
    union __attribute__((packed)) {
        MatterIntercomInitializationFrame initialization;
        MatterIntercomSwitchStateFrame switch_state;
        MatterIntercomStartupModeFrame startup;
        MatterIntercomPairingCodesFrame codes;
        MatterIntercomCommissionStatusFrame commission_status;
        MatterIntercomFabricCountUpdateFrame fabric_count;
        /* Keeps the union at 536 bytes whatever the other members need, so short messages such as
           a switch state also travel as full 538-byte frames. */
        uint8_t body[MATTER_INTERCOM_FRAME_SIZE - 2];
    };
} MatterIntercomFrame;

/* Whether a frame from the other side may be acted on: exactly one whole
 * frame of a type the other side sends, and a declaration that fits. */
static inline bool matter_intercom_frame_is_valid_request(const void* data, size_t size) {
    /* Both tests come before the cast, so no field is read from a missing or short buffer. */
    if (data == NULL || size != sizeof(MatterIntercomFrame)) {
        return false;
    }
    /* The frame is read in place; being packed, it has an alignment of 1 and may start at any
       address. */
    const MatterIntercomFrame* frame = (const MatterIntercomFrame*)data;
    switch (frame->type) {
        case MatterIntercomFrameTypeInitialization:
            /* A length of 0 or 512 passes and 513 is refused, so a reader that trusts the length
               stays inside the data array. */
            return frame->initialization.cd.length <= MATTER_CERTIFICATE_DECLARATION_SIZE;
        case MatterIntercomFrameTypeSwitchState:
        case MatterIntercomFrameTypeSwitchStartupMode:
        case MatterIntercomFrameTypeReset:
        case MatterIntercomFrameTypeCommission:
            return true;
        /* Also catches the types that only the firmware's side sends, and any number outside the
           enum. */
        default:
            return false;
    }
}

#ifdef __cplusplus
}

/* The assertions pin the wire layout: a field that moves or changes size breaks the build instead
   of the exchange with the other side. They are compiled for C++ only. */
static_assert(sizeof(MatterIntercomFrame) == MATTER_INTERCOM_FRAME_SIZE, "channel 8 frame layout");
static_assert(offsetof(MatterIntercomFrame, initialization.hardware_version_num) == 2, "");
static_assert(offsetof(MatterIntercomFrame, initialization.hardware_version_str) == 3, "");
static_assert(offsetof(MatterIntercomFrame, initialization.reserved) == 23, "");
static_assert(offsetof(MatterIntercomFrame, initialization.cd.data) == 24, "");
/* The declaration starts at 24, and 24 + 512 = 536; the two length bytes end the frame at 538. */
static_assert(offsetof(MatterIntercomFrame, initialization.cd.length) == 536, "");
static_assert(offsetof(MatterIntercomFrame, switch_state.state) == 2, "");
static_assert(offsetof(MatterIntercomFrame, startup.mode) == 2, "");
static_assert(offsetof(MatterIntercomFrame, codes.success) == 2, "");
static_assert(offsetof(MatterIntercomFrame, codes.qr_code) == 3, "");
/* The QR code starts at 3 and takes 256 bytes, which puts the manual code at 259. */
static_assert(offsetof(MatterIntercomFrame, codes.manual_code) == 259, "");
static_assert(offsetof(MatterIntercomFrame, commission_status.status) == 2, "");
static_assert(offsetof(MatterIntercomFrame, fabric_count.fabric_count) == 2, "");
#endif
