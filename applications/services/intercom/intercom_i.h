/* Internal to the intercom link: the link object and the operations its
 * modules share. Services use intercom.h only. */
#pragma once

#include "intercom.h"
#include "qoro/core/qoro_event_flag.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_BAUD_RATE 11250000u
#define INTERCOM_SYNC_BUDGET_MS 2000u
#define INTERCOM_TX_TIMEOUT_MS 1000u
#define INTERCOM_HEARTBEAT_INTERVAL_MS 5000u

/* Bits of the service loop's custom event word. */
typedef enum : uint32_t {
    IntercomCustomEventStatusChanged = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
} IntercomCustomEvent;

typedef enum : uint32_t {
    IntercomChannelFlagReady = 1,      /* the other side declared the channel; never cleared */
    IntercomChannelFlagLinkFailed = 2, /* the link's status is final: nobody waits any more */
} IntercomChannelFlag;

/* Thread flags of "IntercomRxSrv". */
typedef enum : uint32_t {
    IntercomRxThreadFlagFrameReceived = 1,
    IntercomRxThreadFlagErrorOccurred = 2,
} IntercomRxThreadFlag;

struct IntercomChannel {
    Intercom* owner; /* the channel's number is its index in owner->channels */
    QoroEventFlag* flags;
    IntercomRxCallback rx_callback;
    void* rx_callback_context;
};

struct Intercom {
    QoroEventLoop* event_loop;
    QoroSemaphore* tx_semaphore; /* the transmit slot: one frame in flight */
    QoroEventLoopTimer* tx_timer;
    QoroHalSerialHandle* serial;
    QoroState* state; /* IntercomStatus */
    IntercomChannel channels[IntercomChannelIdMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
    QoroThread* rx_thread;
    QoroThread* heartbeat_thread;
};

/* ---- link service (intercom.cpp) */
Intercom* intercom_alloc(void);
/* An error, once set, stays: later writes leave it. */
void intercom_set_status(Intercom* intercom, IntercomStatus status);
IntercomStatus intercom_get_status(Intercom* intercom);
void intercom_release_waiters(Intercom* intercom);
void intercom_custom_event_callback(uint32_t events, void* context);
void intercom_state_callback(const void* value, void* context);
void intercom_begin_operation(Intercom* intercom);
__attribute__((noreturn)) void intercom_unrecoverable_error(void);
void intercom_start_heartbeat_thread(Intercom* intercom);
int32_t intercom_heartbeat_thread(void* context);
void intercom_dump_frame(const IntercomFrame* frame);
void intercom_serial_tx_callback(QoroHalSerialHandle* handle, QoroHalSerialTxEvent event,
                                 void* context);
void intercom_tx_timer_callback(void* context);

/* ---- start-up sequence (intercom_sync.cpp) */
void intercom_startup_sequence(Intercom* intercom);
uint32_t intercom_sync_get_timeout_left(uint32_t start_tick);
bool intercom_sync_wait_for_other_side(Intercom* intercom, uint32_t start_tick);
bool intercom_sync_do_handshake(Intercom* intercom, uint32_t start_tick);

/* ---- channels and the send path (intercom_channel.cpp) */
void intercom_channel_init(IntercomChannel* channel, Intercom* owner);
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback,
                                   void* context);
uint8_t intercom_channel_get_id(const IntercomChannel* channel);
bool intercom_channel_wait_until_ready(IntercomChannel* channel, QoroWait timeout);
void intercom_channel_mark_as_ready(IntercomChannel* channel);
void intercom_channel_mark_link_failed(IntercomChannel* channel);
void intercom_channel_call_callback(IntercomChannel* channel, const IntercomFrame* frame);
/* One frame: the bytes placed (at most 1019), 0 when the slot was not free in
 * time or the link has failed (then at once, whatever the time-out).
 * Returns before the frame is on the wire. */
size_t intercom_tx_internal(Intercom* intercom, uint8_t channel_id, const void* data,
                            size_t data_size, QoroWait timeout_ticks);

/* ---- meta channel (intercom_meta.cpp) */
/* False only when the link has failed and the frame will not be sent. */
bool intercom_meta_send_frame(Intercom* intercom, const IntercomMetaFrame* meta);
bool intercom_meta_send_heartbeat(Intercom* intercom);
bool intercom_meta_activate_channel(Intercom* intercom, uint8_t channel_id);
void intercom_meta_process_frame(Intercom* intercom, const IntercomFrame* frame);
void intercom_meta_handle_channel_ready(Intercom* intercom, const IntercomMetaFrame* ready);

/* ---- receive thread (intercom_rx.cpp) */
void intercom_start_rx_thread(Intercom* intercom);
int32_t intercom_rx_thread(void* context);
void intercom_rx_state_callback(const void* value, void* context);
void intercom_serial_rx_callback(QoroHalSerialHandle* handle, QoroHalSerialRxEvent event,
                                 void* context);
/* Hands a valid frame to its channel or the meta channel; anything else is dropped. */
void intercom_rx_dispatch(Intercom* intercom, const IntercomFrame* frame);

#ifdef __cplusplus
}
#endif
