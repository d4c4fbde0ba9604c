/*
 * Upgrades a connection step by step: 2M PHY, then data length, then the notify buffers, and round
 * again. Each pass runs the handler picked by next_update_command, which moves to the next step on
 * success or skip and stays put on failure. The PHY and length bits are set from outside, through
 * ble_connection_set_phy and ble_connection_set_data_length, while the buffer step sets its own.
 * After each pass the current bits are compared with those expected at the start; a match or the
 * pass limit calls the completion callback, otherwise a one-shot timer arms the next pass.
 */
#include "ble_connection_update.h"

#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"

#define TAG "BleConnection"

namespace {
constexpr uint8_t kPhy2M = 2;
constexpr uint16_t kNoCodedPhyOption = 0;
constexpr uint16_t kDataLengthOctets = 251;
// 17040 in decimal.
constexpr uint16_t kDataLengthTimeUs = 0x4290;
constexpr uint8_t kNotifyBufferMode = 1;
constexpr uint8_t kNotifyBufferCount = 10;

const uint8_t* peer_address(const BleConnectionContext* context) {
    return ble_device_base_get_address(context->peer, BleDeviceAddressTypeOrigin);
}

void update_phy(BleConnectionContext* context) {
    if (!ble_device_base_is_feature_supported(context->peer, BleDeviceFeaturesLE2MPhy)) {
        QORO_LOG_W(TAG, "2MPhy not supported, skip");
        context->next_update_command = BleConnectionCommandUpdateDataLength;
        return;
    }
    // Reached again when the sequence wraps round, for example in pass 4 after an answer that came
    // following pass 1.
    if (context->current_status.phy_2m_update_done) {
        QORO_LOG_I(TAG, "2MPhy already, skip");
        context->next_update_command = BleConnectionCommandUpdateDataLength;
        return;
    }
    int32_t status = rsi_ble_setphy(peer_address(context), kPhy2M, kPhy2M, kNoCodedPhyOption);
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to set phy, error code : 0x%08lx", (unsigned long)(uint32_t)status);
        // next_update_command is left alone, so the next pass repeats this step. A command refused
        // every time uses up all the passes, and the steps after it are never reached.
        return;
    }
    // The bit follows with the processor's PHY update event.
    context->next_update_command = BleConnectionCommandUpdateDataLength;
}

void update_data_length(BleConnectionContext* context) {
    if (!ble_device_base_is_feature_supported(context->peer,
                                              BleDeviceFeaturesLEDataPacketLengthExtension)) {
        context->next_update_command = BleConnectionCommandEnableNwpDLE;
        return;
    }
    if (context->current_status.length_update_done) {
        QORO_LOG_I(TAG, "Length already set, skip");
        context->next_update_command = BleConnectionCommandEnableNwpDLE;
        return;
    }
    int32_t status = rsi_ble_set_data_len(peer_address(context), kDataLengthOctets,
                                          kDataLengthTimeUs);
    if (status != 0) {
        QORO_LOG_W(TAG, "\n Set data length cmd failed with error code = %lx \n",
                   (unsigned long)(uint32_t)status);
        return;
    }
    // Moves on without waiting for the answer; if the length bit is still missing when the
    // sequence comes round, the request is sent again.
    context->next_update_command = BleConnectionCommandEnableNwpDLE;
}

void enable_nwp_dle(BleConnectionContext* context) {
    if (context->current_status.dle_done) {
        QORO_LOG_I(TAG, "Dle already set, goto start");
        context->next_update_command = BleConnectionCommandUpdatePhy;
        return;
    }
    int32_t status = rsi_ble_set_wo_resp_notify_buf_info(peer_address(context), kNotifyBufferMode,
                                                         kNotifyBufferCount);
    if (status != 0) {
        QORO_LOG_W(TAG, "Failed to set the buffer configuration mode, error: 0x%08lx",
                   (unsigned long)(uint32_t)status);
        return;
    }
    QORO_LOG_I(TAG,
               "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff "
               "count =%d",
               (int)kNotifyBufferMode, (int)kNotifyBufferCount);
    // Set on acceptance of the call itself, since no event is awaited for this step.
    context->current_status.dle_done = 1;
    context->next_update_command = BleConnectionCommandUpdatePhy;
}

// Indexed by BleConnectionCommand, so the order here must match the enum values 0, 1 and 2.
constexpr BleConnectionCommandHandler commands[BleConnectionCommandCount] = {
    update_phy,
    update_data_length,
    enable_nwp_dle,
};

void connection_update_callback(void* pointer) {
    auto* context = static_cast<BleConnectionContext*>(pointer);
    QORO_LOG_I(TAG, "%s", "connection_update_callback");
    qoro_check(context->next_update_command < BleConnectionCommandCount);
    commands[context->next_update_command](context);
    // The whole byte is compared, so a bit that is set but not expected also prevents a match. If
    // only dle_done is expected and the PHY bit gets set as well, the passes run on to the limit.
    if (context->current_status.value == context->expected_status.value) {
        context->done_cb(context->done_ctx);
        return;
    }
    ++context->update_param_retry_count;
    // The first pass runs at 0 ms and counts as one, so the tenth comes nine gaps later, at 9 x
    // 500 = 4500 ms.
    if (context->update_param_retry_count >= BLE_CONNECTION_UPDATE_MAX_PASSES) {
        QORO_LOG_W(TAG, "Max retry count exceeded");
        // The callback gets the same call here as on success; to tell them apart, compare the
        // current and expected status. The context is not read again after it.
        context->done_cb(context->done_ctx);
        return;
    }
    qoro_event_loop_timer_start(context->update_param_timer, BLE_CONNECTION_UPDATE_PASS_MS);
}

}  // namespace

BleConnectionContext* ble_connection_alloc(BleDeviceAddressType type, const uint8_t* peer_address) {
    qoro_assert(peer_address);
    // Zeroed memory matters: the status bits start clear, the upgrade counts as not started, and a
    // null timer lets the context be freed even if no upgrade ever began.
    auto* context = static_cast<BleConnectionContext*>(calloc(1, sizeof(BleConnectionContext)));
    context->peer = ble_device_base_alloc(BleDeviceRoleCentral);
    ble_device_base_set_address(context->peer, type, peer_address);
    return context;
}

void ble_connection_release_timer(BleConnectionContext* context) {
    qoro_assert(context);
    if (context->update_param_timer) {
        qoro_event_loop_timer_stop(context->update_param_timer);
        qoro_event_loop_timer_free(context->update_param_timer);
        // Nulled so that a later ble_connection_free does not stop and free the timer a second
        // time. update_started stays set, so the upgrade cannot be started again.
        context->update_param_timer = nullptr;
    }
}

void ble_connection_free(BleConnectionContext* context) {
    qoro_assert(context);
    ble_connection_release_timer(context);
    ble_device_base_free(context->peer);
    free(context);
}

BleDeviceBase* ble_connection_get_peer(BleConnectionContext* context) {
    qoro_assert(context);
    return context->peer;
}

void ble_connection_set_timings(BleConnectionContext* context, const BleConnectionTimings* timings) {
    qoro_assert(context);
    qoro_assert(timings);
    context->timings = *timings;
}

// Any reported length marks the step as done; the values are stored but not compared with the 251
// octets requested.
void ble_connection_set_data_length(BleConnectionContext* context,
                                    const BleConnectionDataLength* data_length) {
    qoro_assert(context);
    qoro_assert(data_length);
    context->data_length_params = *data_length;
    QORO_LOG_I(TAG, "Length set done");
    context->current_status.length_update_done = 1;
}

void ble_connection_set_phy(BleConnectionContext* context, uint8_t tx_phy, uint8_t rx_phy) {
    qoro_assert(context);
    context->TxPhy.value = tx_phy;
    context->RxPhy.value = rx_phy;
    QORO_LOG_I(TAG, "PHY set done");
    // Follows the transmit PHY only, and can clear the bit as well as set it: a tx_phy of 2 sets
    // phy_le_2m, while 1 leaves it at 0 and the 2M request is repeated on the next round.
    context->current_status.phy_2m_update_done = context->TxPhy.phy_le_2m;
}

BleConnectionUpdateStatus ble_connection_get_update_expected_status(BleConnectionContext* context) {
    qoro_assert(context);
    BleConnectionUpdateStatus expected = {};
    expected.phy_2m_update_done =
        ble_device_base_is_feature_supported(context->peer, BleDeviceFeaturesLE2MPhy) ? 1 : 0;
    expected.length_update_done =
        ble_device_base_is_feature_supported(context->peer,
                                             BleDeviceFeaturesLEDataPacketLengthExtension)
            ? 1
            : 0;
    // Expected of every peer, and the buffer step is third in line, so no upgrade completes before
    // the third pass, at about 1000 ms.
    expected.dle_done = 1;
    return expected;
}

bool ble_connection_update_started(const BleConnectionContext* context) {
    qoro_assert(context);
    return context->update_started;
}

void ble_connection_start_update_parameters(BleConnectionContext* context,
                                            QoroEventLoop* event_loop,
                                            BleConnectionUpdateParametersDoneCallback done_cb,
                                            void* context_for_cb) {
    qoro_assert(context);
    qoro_assert(event_loop);
    qoro_assert(done_cb);
    if (context->update_started) {
        return;
    }
    context->update_started = true;
    context->update_param_timer = qoro_event_loop_timer_alloc(
        event_loop, connection_update_callback, QoroEventLoopTimerTypeOnce, context);
    context->done_cb = done_cb;
    context->done_ctx = context_for_cb;
    context->next_update_command = BleConnectionCommandUpdatePhy;
    // Fixed here for the whole upgrade. Features that arrive later still make the steps send their
    // commands, but do not change what counts as complete.
    context->expected_status = ble_connection_get_update_expected_status(context);
    // The first pass runs inside this call, so the callback, timer and expected status must be set
    // before it. It cannot complete the upgrade, because dle_done is still clear.
    connection_update_callback(context);
}
