/*
 * One connection's context: the peer, the link's current timings, PHY and
 * data length, and the upgrade run once per connection after encryption
 * (2M PHY, 251-octet data length, the processor's notify buffers), one step
 * a pass on the worker's loop, at most ten passes 500 ms apart.
 */
#pragma once

#include <stdint.h>

#include "ble_device.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_CONNECTION_UPDATE_MAX_PASSES 10u
#define BLE_CONNECTION_UPDATE_PASS_MS 500u

typedef struct {
    uint16_t interval;
    uint16_t latency;
    uint16_t timeout;
} BleConnectionTimings;

typedef struct {
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} BleConnectionDataLength;

typedef union {
    struct {
        uint8_t phy_le_1m : 1;
        uint8_t phy_le_2m : 1;
        uint8_t phy_le_coded : 1;
        uint8_t reserved : 5;
    };
    uint8_t value;
} BlePhy;
static_assert(sizeof(BlePhy) == 1, "a PHY is one byte");

typedef union {
    struct {
        uint8_t phy_2m_update_done : 1;
        uint8_t length_update_done : 1;
        uint8_t dle_done : 1;
        uint8_t reserved : 5;
    };
    uint8_t value;
} BleConnectionUpdateStatus;
static_assert(sizeof(BleConnectionUpdateStatus) == 1, "the upgrade status is one byte");

typedef enum : uint8_t {
    BleConnectionCommandUpdatePhy = 0,
    BleConnectionCommandUpdateDataLength = 1,
    BleConnectionCommandEnableNwpDLE = 2,
    BleConnectionCommandCount = 3,
} BleConnectionCommand;

struct BleConnectionContext {
    BleConnectionTimings timings;
    BleConnectionDataLength data_length_params;
    BlePhy TxPhy;
    BlePhy RxPhy;
    BleDeviceBase* peer;
    BleConnectionUpdateStatus current_status;
    BleConnectionUpdateStatus expected_status;
    BleConnectionCommand next_update_command;
    uint8_t update_param_retry_count;
    QoroEventLoopTimer* update_param_timer;
    BleConnectionUpdateParametersDoneCallback done_cb;
    void* done_ctx;
    /* Stays set when the timer goes with its loop: still once per connection. */
    bool update_started;
};

typedef void (*BleConnectionCommandHandler)(BleConnectionContext* context);

BleConnectionContext* ble_connection_alloc(BleDeviceAddressType type, const uint8_t* peer_address);
/* A pending pass is stopped: no completion is reported after this. */
void ble_connection_free(BleConnectionContext* context);
BleDeviceBase* ble_connection_get_peer(BleConnectionContext* context);
void ble_connection_set_timings(BleConnectionContext* context, const BleConnectionTimings* timings);
void ble_connection_set_data_length(BleConnectionContext* context,
                                    const BleConnectionDataLength* data_length);
void ble_connection_set_phy(BleConnectionContext* context, uint8_t tx_phy, uint8_t rx_phy);
/* Worker thread; once per connection, a later call is ignored. */
void ble_connection_start_update_parameters(BleConnectionContext* context,
                                            QoroEventLoop* event_loop,
                                            BleConnectionUpdateParametersDoneCallback done_cb,
                                            void* context_for_cb);
BleConnectionUpdateStatus ble_connection_get_update_expected_status(BleConnectionContext* context);
/* True once the upgrade has begun for this connection. */
bool ble_connection_update_started(const BleConnectionContext* context);
/* The loop the upgrade runs on is about to go: its timer goes first, and a
 * pass not yet run never runs (no completion). */
void ble_connection_release_timer(BleConnectionContext* context);

#ifdef __cplusplus
}
#endif
