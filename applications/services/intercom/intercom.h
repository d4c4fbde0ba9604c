/*
 * The intercom link to the other side: USART0 at 11,250,000 baud with
 * RTS/CTS, a presence check and a handshake once after power-on, then
 * 1024-byte frames (intercom_frame.h) on eleven channels and the link's own
 * meta channel. Errors are final: the link stays down until reset.
 *
 * Services open the record "intercom" (an Intercom*) and use only
 * intercom_channel_open, intercom_tx and intercom_get_state.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "intercom_frame.h"
#include "qoro/core/qoro_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    IntercomStatusOk = 0,      /* presence and handshake succeeded; frames flow */
    IntercomStatusUnknown = 1, /* until the start-up sequence has run */
    IntercomStatusErrorSync = 2,
    IntercomStatusErrorFraming = 3,
    IntercomStatusErrorTimeout = 4,
} IntercomStatus;

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

/* Runs in "IntercomRxSrv" for each frame received on the channel: check,
 * copy or queue the data, nothing more, since no other frame is taken until
 * it returns. */
typedef void (*IntercomRxCallback)(const void* data, size_t data_size, void* context);

/* The service thread "IntercomSrv"; never returns. */
int32_t intercom_srv(void* arg);

/* The state object holding the IntercomStatus (1 byte): subscribe and read, never write. */
QoroState* intercom_get_state(Intercom* intercom);

/* The handshake string: the build's 8-character commit id. */
const char* intercom_get_version_string(void);

/*
 * Opens channel 0..10 (a null callback: for sending only) and declares it
 * ready to the other side. Blocks until the link is up; once the link has
 * failed for good it returns the channel without declaring it. Does not
 * wait for the other side's ready.
 */
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                       IntercomRxCallback callback, void* context);

/*
 * Sends `data_size` bytes as consecutive frames of at most 1019 bytes, once
 * the other side has declared the channel ready, within `timeout`
 * milliseconds (QoroWaitForever: no limit). Returns the bytes handed to the
 * link: 0 when the channel was not ready in time, fewer than asked when the
 * time ran out or the link failed; callers compare. On a failed link it
 * returns 0 at once, whatever the time-out.
 */
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
