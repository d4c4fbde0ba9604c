// Association tracking: the vendor callbacks (which only queue), the
// module-state machine that keeps WifiBackendState in step with the
// network processor, and the information report on channel 1.
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "wifi_i.h"

// Vendor callbacks arrive with a raw event, copy the few bytes that matter into a WifiEvent and
// queue it; they leave the association state alone. The event loop then takes one item per call
// and passes it to the scan handler or to the module-state machine. That machine masks the codes,
// moves the state between Connected, Reconnecting and Disconnected, takes the lwIP interface up or
// down to match, and starts or stops the periodic report. Starting and stopping both also pend one
// report at once, which reads the state when it runs.
#define TAG WIFI_TAG

namespace {

// How long a vendor callback may block on a full queue before its event is dropped.
constexpr uint32_t kSendEventTimeoutMs = 200;
// Spaces only the later reports, because wifi_start_info_polling pends the first one without
// waiting for the timer.
constexpr uint32_t kInfoPeriodMs = 15000;

// These are compared after the low four bits are cleared, so each value must have a zero low
// nibble or its case can never match.
constexpr uint8_t kStateAssociated = 0x80;
constexpr uint8_t kStateUnassociated = 0x90;
constexpr uint8_t kStateDeauthenticated = 0x00;

// Waits for room in the queue, then drops the event and logs the caller's name. A timeout is the
// one failure it tolerates; another bad status crashes in the check below.
bool wifi_send_event(Wifi* instance, const WifiEvent* event, const char* caller) {
    const QoroStatus status =
        qoro_message_queue_put(instance->event_queue, event, kSendEventTimeoutMs);
    if (status == QoroStatusErrorTimeout) {
        QORO_LOG_E(TAG, "BUG: %s failed to deliver event", caller);
        return false;
    }
    qoro_check(status == QoroStatusOk);
    return true;
}

void wifi_start_info_polling(Wifi* instance) {
    qoro_event_loop_timer_start(instance->info_timer, kInfoPeriodMs);
    // Pended so that the other side hears of the association now and not a full period later. It
    // runs from the event loop, after the current handler has finished changing the state.
    qoro_event_loop_pend_callback(instance->event_loop, wifi_backend_info_callback, instance);
}

void wifi_stop_info_polling(Wifi* instance) {
    qoro_event_loop_timer_stop(instance->info_timer);
    // One last report after the timer stops, so the other side still learns the state that the
    // loss led to.
    qoro_event_loop_pend_callback(instance->event_loop, wifi_backend_info_callback, instance);
}

// Does something only from Connected, so repeated loss reports neither publish the state again nor
// take the interface down twice. The result tells the caller whether a change took place.
bool wifi_start_reconnecting(Wifi* instance) {
    if (instance->state != WifiBackendStateConnected) {
        return false;
    }
    wifi_set_state(instance, WifiBackendStateReconnecting);
    wifi_net_tcpip_netif_down(instance);
    return true;
}

// The callers pass the masked codes, so a raw 0x93 with reason 0x84 is logged as 0x90 | 0x4.
void wifi_log_unhandled_reason_code(uint8_t state, uint8_t reason) {
    QORO_LOG_E(TAG, "BUG: Unhandled module state 0x%hhX | 0x%hhX, please report", state, reason);
}

// Only a rejoin changes the state here. An association report in Disconnected leaves it
// Disconnected and logs a warning.
void wifi_handle_associated(Wifi* instance) {
    switch (instance->state) {
        case WifiBackendStateReconnecting:
            // The interface comes up before Connected is published, so a subscriber acting on the
            // new state does not find it still down.
            wifi_net_tcpip_netif_up(instance);
            wifi_set_state(instance, WifiBackendStateConnected);
            break;
        case WifiBackendStateDisconnected:
            QORO_LOG_W(TAG, "Association while disconnected");
            break;
        default:
            break;
    }
    wifi_start_info_polling(instance);
}

// Each reason ends by stopping the periodic report, whatever the state was; the reason decides
// only what happens to the state.
void wifi_handle_unassociated(Wifi* instance, uint8_t reason) {
    switch (reason) {
        case 1:
        case 16:
            wifi_start_reconnecting(instance);
            wifi_stop_info_polling(instance);
            // Logged after the transition, so a loss while Connected prints 2, the value of
            // Reconnecting.
            QORO_LOG_D(TAG, "No response from AP, current state: %d", instance->state);
            return;
        case 2:
        case 8:
            // A refusal during a rejoin ends the attempts. In the other states it is only traced
            // and the state stays as it is.
            if (instance->state == WifiBackendStateReconnecting) {
                QORO_LOG_W(TAG, "AP credentials were changed, disconnecting");
                wifi_disconnect(instance);
            } else {
                QORO_LOG_T(TAG, "Authentication error");
            }
            wifi_stop_info_polling(instance);
            return;
        case 3:
            // The interface already went down when the loss was handled, so giving up the rejoin
            // needs only the state change.
            if (instance->state == WifiBackendStateReconnecting) {
                wifi_set_state(instance, WifiBackendStateDisconnected);
            }
            wifi_stop_info_polling(instance);
            QORO_LOG_D(TAG, "AP not found, current state: %d", instance->state);
            return;
        case 6:
            if (instance->state != WifiBackendStateDisconnected) {
                QORO_LOG_W(TAG, "Deassociation by user request while disconnected");
            }
            wifi_stop_info_polling(instance);
            return;
        case 15:
            if (instance->state != WifiBackendStateDisconnected) {
                QORO_LOG_W(TAG, "Unknown error while connected/reconnecting");
            }
            wifi_stop_info_polling(instance);
            return;
        default:
            // An unknown reason counts as a loss of the link, so a Connected service goes to
            // Reconnecting.
            wifi_start_reconnecting(instance);
            wifi_stop_info_polling(instance);
            wifi_log_unhandled_reason_code(kStateUnassociated, reason);
            return;
    }
}

// Unlike the unassociated reports, these stop the periodic report only when the state really moved
// from Connected to Reconnecting. Reasons 0, 1 and 3 leave both the state and the timer alone.
void wifi_handle_deauthenticated(Wifi* instance, uint8_t reason) {
    switch (reason) {
        case 0:
            return;
        case 1:
            if (instance->state != WifiBackendStateReconnecting) {
                QORO_LOG_W(TAG, "No response from AP while connected/disconnected");
            }
            return;
        case 2:
            QORO_LOG_W(TAG, "Forcefully disconnected from AP");
            if (wifi_start_reconnecting(instance)) {
                wifi_stop_info_polling(instance);
            }
            return;
        case 3:
            if (instance->state != WifiBackendStateReconnecting) {
                QORO_LOG_W(TAG, "AP not found while connected/disconnected");
            }
            return;
        default:
            if (wifi_start_reconnecting(instance)) {
                wifi_stop_info_polling(instance);
            }
            wifi_log_unhandled_reason_code(kStateDeauthenticated, reason);
            return;
    }
}

void wifi_module_stats_event_handler(Wifi* instance, const WifiModuleStatsEvent* event) {
    // The low nibble of the state and the top bit of the reason are ignored. A report of 0x93 with
    // 0x81 becomes 0x90 with reason 1 and is handled as no response.
    const uint8_t state = event->state_code & 0xF0u;
    const uint8_t reason = event->reason_code & 0x7Fu;
    switch (state) {
        case kStateAssociated:
            wifi_handle_associated(instance);
            return;
        case kStateUnassociated:
            wifi_handle_unassociated(instance, reason);
            return;
        case kStateDeauthenticated:
            wifi_handle_deauthenticated(instance, reason);
            return;
        default:
            // Other states are no error: 0x50, for example, is traced and changes nothing.
            QORO_LOG_T(TAG, "Module state: 0x%hhX, reason: 0x%hhX", state, reason);
            return;
    }
}

}  // namespace

sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* result, uint32_t result_length,
                               void* context) {
    qoro_check(context != nullptr);
    auto* instance = static_cast<Wifi*>(context);
    sl_status_t status = SL_STATUS_OK;
    sl_status_t returned = 0;
    if ((event & SL_WIFI_EVENT_FAIL_INDICATION) != 0) {
        // A failure without its status word still owes the other side an answer.
        status = SL_STATUS_FAIL;
        if (result != nullptr && result_length >= sizeof(status)) {
            memcpy(&status, result, sizeof(status));
        }
        // The flag must go before the comparison below, or a failed scan would not match and its
        // result would never be queued.
        event &= ~SL_WIFI_EVENT_FAIL_INDICATION;
        returned = 1;
    }
    if (event == SL_WIFI_SCAN_RESULT_EVENT) {
        WifiEvent queued = {};
        queued.type = WifiEventTypeScanFinished;
        queued.scan_finished.status = status;
        wifi_send_event(instance, &queued, "wifi_scan_callback");
    }
    return returned;
}

// Queues module-state records only. Failure events return 1, other statistics return 0, and
// neither reaches the service thread.
sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length,
                                void* context) {
    qoro_check(context != nullptr);
    auto* instance = static_cast<Wifi*>(context);
    if ((event & SL_WIFI_EVENT_FAIL_INDICATION) != 0) {
        return 1;
    }
    if (event != SL_WIFI_STATS_MODULE_STATE_EVENT) {
        return 0;
    }
    // The record must have exactly the size of the vendor's structure; a missing or differently
    // sized one crashes here before it is read.
    qoro_check(data != nullptr && data_length == sizeof(sl_wifi_module_state_stats_t));
    sl_wifi_module_state_stats_t record;
    memcpy(&record, data, sizeof(record));
    WifiEvent queued = {};
    queued.type = WifiEventTypeModuleStats;
    queued.module_stats.state_code = record.state_code;
    queued.module_stats.reason_code = record.reason_code;
    wifi_send_event(instance, &queued, "wifi_stats_callback");
    return 0;
}

void wifi_event_queue_callback(QoroEventLoopObject* object, void* context) {
    qoro_check(context != nullptr);
    auto* instance = static_cast<Wifi*>(context);
    qoro_check(object == reinterpret_cast<QoroEventLoopObject*>(instance->event_queue));
    WifiEvent event;
    // The zero timeout keeps the event loop from blocking. The loop calls this when an item waits,
    // so an empty queue is treated as a broken rule and crashes.
    qoro_check(qoro_message_queue_get(instance->event_queue, &event, 0) == QoroStatusOk);
    switch (event.type) {
        case WifiEventTypeScanFinished:
            wifi_scan_finished_event_handler(instance, &event.scan_finished);
            return;
        case WifiEventTypeModuleStats:
            wifi_module_stats_event_handler(instance, &event.module_stats);
            return;
        default:
            qoro_crash("Invalid WifiEventType");
    }
}

void wifi_backend_info_callback(void* context) {
    qoro_check(context != nullptr);
    auto* instance = static_cast<Wifi*>(context);
    WifiResponse response;
    // Clears the link fields too, so they go out as zeros when the service is not Connected or a
    // query fails.
    memset(&response, 0, sizeof(response));
    response.type = WifiRequestTypeBackendInfo;
    response.info.state = instance->state;
    sl_status_t status = SL_STATUS_OK;
    if (instance->state == WifiBackendStateConnected) {
        sl_wifi_interface_info_t info = {};
        int32_t rssi = 0;
        status = sl_wifi_get_interface_info(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &info);
        if (status != SL_STATUS_OK) {
            QORO_LOG_E(TAG, "Failed to get wireless info: %lX", static_cast<unsigned long>(status));
        } else {
            status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
            if (status != SL_STATUS_OK) {
                QORO_LOG_E(TAG, "Failed to get RSSI: %lX", static_cast<unsigned long>(status));
            }
        }
        // Link details are filled in only if both queries succeeded. Otherwise the report still
        // goes out, with the state and the status of the first query that failed.
        if (status == SL_STATUS_OK) {
            memcpy(response.info.bssid, info.bssid, sizeof(response.info.bssid));
            response.info.rssi = rssi;
            response.info.channel = info.channel_number;
        }
    }
    response.status = wifi_decode_sl_status(status);
    wifi_send_response(instance, &response);
}
