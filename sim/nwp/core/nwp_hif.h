/*
 * The host interface of the simulated network processor: the bus between
 * the vendor SDK on the application core and the processor.
 *
 * The SDK writes one command at a time (header and payload); the processor
 * answers each with a Response packet carrying the command's token, raises
 * the processor-to-core interrupt whenever packets wait, and the SDK reads
 * them one by one. Events and received frames come the same way. Called only
 * on the simulated core (firmware context), like a register access.
 */
#ifndef NWP_HIF_H
#define NWP_HIF_H

#include <stdbool.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The processor's interrupt to the application core (TASS_P2P). */
#define NWP_HIF_IRQ 74

typedef enum {
    NwpPacketKindResponse = 0,
    NwpPacketKindEvent = 1,
    NwpPacketKindFrame = 2,
} NwpPacketKind;

typedef enum {
    NwpCommandInit = 1,                 /* payload: the device configuration */
    NwpCommandSetAdvancedClientConfig = 2,
    NwpCommandGetMacAddress = 3,        /* answer: 6 bytes */
    NwpCommandScan = 4,                 /* answer: in progress, then NwpEventScanDone */
    NwpCommandGetScanResults = 5,       /* payload: u16 most; answer: 46-byte results */
    NwpCommandFlushScanResults = 6,
    NwpCommandJoin = 7,                 /* payload: NwpJoinRequest */
    NwpCommandDisconnect = 8,
    NwpCommandGetInterfaceInfo = 9,     /* answer: sl_wifi_interface_info_t */
    NwpCommandGetSignalStrength = 10,   /* answer: i32 dBm */
    NwpCommandSendFrame = 11,           /* payload: one Ethernet frame */
    NwpCommandCount = 12,
} NwpCommand;

typedef enum {
    NwpEventCardReady = 1,   /* the processor has booted */
    NwpEventScanDone = 2,    /* status and the event's data */
    NwpEventModuleState = 3, /* a 14-byte module-state record */
} NwpEvent;

typedef struct __attribute__((packed)) {
    uint16_t kind;   /* NwpPacketKind */
    uint16_t id;     /* NwpCommand of a command or response, NwpEvent of an event */
    uint32_t token;  /* pairs a response with its command */
    uint32_t status; /* sl_status_t of a response or event */
    uint32_t length; /* payload bytes that follow */
} NwpHifHeader;
#ifdef __cplusplus
static_assert(sizeof(NwpHifHeader) == 16, "host-interface header layout");
#endif

#define NWP_PASSPHRASE_MAX 64

typedef struct __attribute__((packed)) {
    uint8_t ssid[32];
    uint8_t ssid_length;
    uint8_t security; /* sl_wifi_security_t */
    uint8_t passphrase_length;
    uint8_t passphrase[NWP_PASSPHRASE_MAX];
} NwpJoinRequest;
#ifdef __cplusplus
static_assert(sizeof(NwpJoinRequest) == 99, "join request layout");
#endif

/* A received frame's descriptor: its first word is the frame's length. */
#define NWP_FRAME_DESCRIPTOR_SIZE 16

void nwp_hif_power(bool on);
bool nwp_hif_powered(void);
void nwp_hif_submit(const NwpHifHeader* header, const void* payload);
/* The next waiting packet: false when none. Its payload is cut to `capacity`. */
bool nwp_hif_read(NwpHifHeader* header, void* payload, uint32_t capacity);
/* The payload size of the next waiting packet, 0 when none. */
uint32_t nwp_hif_next_length(void);
/* A command whose caller stopped waiting: its answer is dropped. */
void nwp_hif_cancel(uint32_t token);

/* Failure on demand of a vendor call, by its name: the status it returns
 * next (0: none waiting). Counted down per call. */
sl_status_t nwp_fault_take(const char* call);

#ifdef __cplusplus
}
#endif

#endif /* NWP_HIF_H */
