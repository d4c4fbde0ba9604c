/*
 * The Bluetooth LE part of the network processor's host interface.
 *
 * Every vendor call is one command NWP_COMMAND_BLE carrying one NwpBleCall
 * (the call's number and its arguments; a call uses only the fields it
 * needs). The answer's status is the call's int32 status; some answers
 * carry data. Every callback is one event NWP_EVENT_BLE: an NwpBleEvent
 * header (registration group, slot, the argument beside the record),
 * then the record.
 */
#ifndef NWP_BLE_HIF_H
#define NWP_BLE_HIF_H

#include <stdint.h>

#define NWP_COMMAND_BLE 70
#define NWP_EVENT_BLE 10

typedef enum {
    NwpBleCallSetRandomAddress = 1,
    NwpBleCallClearAcceptList,
    NwpBleCallAddToAcceptList,     /* addr, u8a type */
    NwpBleCallSetAeParams,         /* data: rsi_ble_ae_adv_params_t; answer: i8 power */
    NwpBleCallSetAeScanParams,     /* data: rsi_ble_ae_set_scan_params_t */
    NwpBleCallSetAeData,           /* data: rsi_ble_ae_data_t */
    NwpBleCallStartAeAdvertising,  /* data: rsi_ble_ae_adv_enable_t */
    NwpBleCallSetLocalIrk,         /* data: 16 bytes */
    NwpBleCallGetResolvingListSize, /* answer: u8 */
    NwpBleCallResolvList,          /* u8a process, u8b type, addr, data: peer irk, local irk */
    NwpBleCallSetAddrResolution,   /* u8a enable, u16a timeout s */
    NwpBleCallSetPrivacyMode,      /* u8a type, addr, u8b mode */
    NwpBleCallDisconnect,          /* addr */
    NwpBleCallSetPhy,              /* addr, u8a tx, u8b rx, u16a coded */
    NwpBleCallSetDataLength,       /* addr, u16a octets, u16b time */
    NwpBleCallSetNotifyBuffers,    /* addr, u8a mode, u8b count */
    NwpBleCallPairRequest,         /* addr, u8a io, u8b mitm */
    NwpBleCallPairResponse,        /* addr, u8a io, u8b mitm */
    NwpBleCallLtkReply,            /* addr, u8a type, data: ltk (16) */
    NwpBleCallAddService,          /* data: uuid_t (20); answer: u32 service, u16 start */
    NwpBleCallAddAttribute,        /* u32 service, handle, u16a config, u8a property,
                                      data: uuid_t (20), value (length - 20) */
    NwpBleCallReadResponse,        /* addr, u8a type, handle, u16a offset, data */
    NwpBleCallWriteResponse,       /* addr, u8a type */
    NwpBleCallIndicateConfirm,     /* addr */
    NwpBleCallAttErrorResponse,    /* addr, handle, u8a opcode, u8b error */
    NwpBleCallIndicateValue,       /* addr, handle, data */
    NwpBleCallNotifyValue,         /* addr, handle, data */
    NwpBleCallCount,
} NwpBleCallId;

#define NWP_BLE_CALL_DATA_MAX 280

typedef struct __attribute__((packed)) {
    uint16_t call;
    uint8_t addr[6];
    uint16_t handle;
    uint16_t u16a;
    uint16_t u16b;
    uint8_t u8a;
    uint8_t u8b;
    uint32_t service;
    uint16_t length;
    uint8_t data[NWP_BLE_CALL_DATA_MAX];
} NwpBleCall;
#ifdef __cplusplus
static_assert(sizeof(NwpBleCall) == 302, "BLE call layout");
#endif

/* Registration groups, in the order of their registration calls. */
typedef enum {
    NwpBleGroupGap = 0,      /* 10 slots */
    NwpBleGroupGapExtended,  /* 2 */
    NwpBleGroupGatt,         /* 23 */
    NwpBleGroupSmp,          /* 11 */
    NwpBleGroupCount,
} NwpBleGroup;

/* Slots, in each registration call's order. */
enum {
    NwpBleGapAdvReport = 0, NwpBleGapConnect, NwpBleGapDisconnect, NwpBleGapPingTimeout,
    NwpBleGapPhyUpdate, NwpBleGapDataLength, NwpBleGapEnhanceConnect, NwpBleGapDirectedAdv,
    NwpBleGapConnUpdate, NwpBleGapRemoteConnParams, NwpBleGapSlots,
};
enum { NwpBleGapExtRemoteFeatures = 0, NwpBleGapExtMoreData, NwpBleGapExtSlots };
enum {
    NwpBleGattProfilesListResp = 0, NwpBleGattProfileResp, NwpBleGattCharServicesResp,
    NwpBleGattIncServicesResp, NwpBleGattAttDescResp, NwpBleGattReadResp, NwpBleGattWriteResp,
    NwpBleGattWrite, NwpBleGattPrepareWrite, NwpBleGattExecuteWrite, NwpBleGattReadRequest,
    NwpBleGattMtu, NwpBleGattErrorResp, NwpBleGattDescValue, NwpBleGattProfilesListEvent,
    NwpBleGattProfileByUuidEvent, NwpBleGattReadByCharServicesEvent,
    NwpBleGattReadByIncServicesEvent, NwpBleGattReadAttValueEvent, NwpBleGattReadRespEvent,
    NwpBleGattWriteRespEvent, NwpBleGattIndicateConfirm, NwpBleGattPrepareWriteResp,
    NwpBleGattSlots,
};
enum {
    NwpBleSmpRequest = 0, NwpBleSmpResponse, NwpBleSmpPasskey, NwpBleSmpFailed,
    NwpBleSmpEncryptStarted, NwpBleSmpPasskeyDisplay, NwpBleSmpScPasskey, NwpBleSmpLtkRequest,
    NwpBleSmpSecurityKeys, NwpBleSmpCliResponse, NwpBleSmpScMethod, NwpBleSmpSlots,
};

typedef struct __attribute__((packed)) {
    uint8_t group;
    uint8_t slot;
    uint16_t argument; /* the status, reason or event id passed beside the record */
} NwpBleEvent;
#ifdef __cplusplus
static_assert(sizeof(NwpBleEvent) == 4, "BLE event header layout");
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* The SDK tells the processor which slots of a group have a callback
 * (bit n: slot n), as a registration call is made. */
void nwp_ble_note_registration(uint8_t group, uint32_t slot_mask);
#ifdef __cplusplus
}
#endif

#endif
