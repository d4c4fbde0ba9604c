// The Wi-Fi service: start-up, channel 1 and its requests (Init, Scan,
// Connect, Disconnect), the status mapping and the state with its hub.
#include "wifi.h"

#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "wifi_config_client.h"
#include "wifi_i.h"

#define TAG WIFI_TAG

namespace {

constexpr uint32_t kEventQueueLength = 16;
constexpr uint32_t kConnectAttempts = 3;
constexpr uint32_t kConnectRetryDelayMs = 250;

const sl_wifi_advanced_client_configuration_t advanced_client_configuration = {
    0xFFFFFFFFu, /* max_retry_attempts: the processor rejoins without limit */
    5,           /* scan_interval, seconds */
    40,          /* beacon_missed_count */
    0,           /* first_time_retry_enable */
};

using WifiRequestHandler = sl_status_t (*)(Wifi*, const WifiRequest*, WifiResponse*);

// Answers with the station's MAC address. On failure the address field stays zero, because the
// caller cleared the response beforehand.
sl_status_t wifi_init_request_handler(Wifi*, const WifiRequest*, WifiResponse* response) {
    QORO_LOG_D(TAG, "Init");
    sl_mac_address_t mac = {};
    const sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to get MAC address: %lX", static_cast<unsigned long>(status));
        return status;
    }
    memcpy(response->hw_address, mac.octet, sizeof(mac.octet));
    return status;
}

// Starts a scan and returns without waiting. SL_STATUS_IN_PROGRESS tells
// wifi_request_queue_callback to send no answer yet; wifi_scan_finished_event_handler sends it
// when the scan is over.
sl_status_t wifi_scan_request_handler(Wifi* instance, const WifiRequest*, WifiResponse*) {
    QORO_LOG_D(TAG, "Scan");
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    // The extended type goes with the way results are fetched later, from the SDK's stored list
    // with sl_wifi_get_stored_scan_results.
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    const sl_status_t status =
        sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
    if (status == SL_STATUS_IN_PROGRESS) {
        // Marks that an answer is owed; the finished handler drops an event that finds this false.
        instance->scan_in_progress = true;
        return status;
    }
    QORO_LOG_E(TAG, "Failed to initiate scan: %lX", static_cast<unsigned long>(status));
    // A start that did not report "in progress" started nothing, even when it says 0.
    return status == SL_STATUS_OK ? SL_STATUS_FAIL : status;
}

sl_net_credential_id_t wifi_get_credential_id(WifiSecurityMode mode) {
    return mode == WifiSecurityModeOpen ? SL_NET_NO_CREDENTIAL_ID
                                        : SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
}

// Stores the profile, then the pass phrase, then brings the interface up. It runs on the service's
// event loop and blocks it until the join succeeds or the attempts are used up, so other requests
// and events wait meanwhile.
sl_status_t wifi_connect_request_handler(Wifi* instance, const WifiRequest* request,
                                         WifiResponse*) {
    QORO_LOG_D(TAG, "Connect");
    const WifiConnectRequest* connect = &request->connect;
    sl_net_wifi_client_profile_t profile = {};
    // An SSID that fills the field has no terminator, so the search is bounded and the length is
    // passed on separately.
    const size_t ssid_length = strnlen(connect->ssid, WIFI_SSID_MAX_LENGTH);
    memcpy(profile.config.ssid.value, connect->ssid, ssid_length);
    profile.config.ssid.length = static_cast<uint8_t>(ssid_length);
    // The mode was range-checked by wifi_connect_request_is_valid; a value out of range would
    // crash the firmware here.
    profile.config.security = wifi_encode_security_mode(connect->security_mode);
    profile.config.credential_id = wifi_get_credential_id(connect->security_mode);
    sl_status_t status =
        sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to set Wifi profile: %lX", static_cast<unsigned long>(status));
        return status;
    }
    // The profile names the credential by its id, so the pass phrase has to be stored before
    // sl_net_up uses the profile. An open network has no credential to store.
    if (connect->security_mode != WifiSecurityModeOpen) {
        const size_t length = strnlen(connect->passphrase, WIFI_PASSPHRASE_SIZE);
        status = sl_net_set_credential(profile.config.credential_id, SL_NET_WIFI_PSK,
                                       connect->passphrase, static_cast<uint32_t>(length));
        if (status != SL_STATUS_OK) {
            QORO_LOG_E(TAG, "Failed to set Wifi passphrase: %lX",
                       static_cast<unsigned long>(status));
            return status;
        }
    }
    // Any failure is tried again, whatever its code, and the status of the last attempt is the one
    // reported. The delay follows the last failure too, so three failures add 3 * 250 = 750 ms
    // before the answer.
    for (uint32_t attempt = 0; attempt < kConnectAttempts; ++attempt) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0);
        if (status == SL_STATUS_OK) {
            // Subscribers hear of the connection before the other side gets its answer, which is
            // sent after this handler returns.
            wifi_set_state(instance, WifiBackendStateConnected);
            return status;
        }
        qoro_delay_ms(kConnectRetryDelayMs);
    }
    QORO_LOG_E(TAG, "Failed to bring Wifi interface UP: %lX", static_cast<unsigned long>(status));
    return status;
}

sl_status_t wifi_disconnect_request_handler(Wifi* instance, const WifiRequest*, WifiResponse*) {
    QORO_LOG_D(TAG, "Disconnect");
    return wifi_disconnect(instance);
}

// Indexed by the request's type byte, so the order has to follow WifiRequestType. Types with a
// null entry are answered with WifiStatusError.
constexpr WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax] = {
    wifi_init_request_handler,
    wifi_scan_request_handler,
    wifi_connect_request_handler,
    wifi_disconnect_request_handler,
    nullptr,
    nullptr,
    nullptr,
};

// A Connect the other side got wrong is refused before anything is stored.
bool wifi_connect_request_is_valid(const WifiConnectRequest* connect) {
    // Has to be refused here, because wifi_encode_security_mode crashes on such a value.
    if (connect->security_mode >= WifiSecurityModeMax) {
        return false;
    }
    // strnlen returns WIFI_PASSPHRASE_SIZE when the field holds no terminator, so an unterminated
    // pass phrase is refused. For an open network the field is not looked at.
    return connect->security_mode == WifiSecurityModeOpen ||
           strnlen(connect->passphrase, WIFI_PASSPHRASE_SIZE) < WIFI_PASSPHRASE_SIZE;
}

// Takes the type as a plain byte, so a request of unknown type gets its own number back.
void wifi_answer(Wifi* instance, WifiResponse* response, uint8_t type, uint8_t status) {
    response->type = static_cast<WifiRequestType>(type);
    response->status = status;
    wifi_send_response(instance, response);
}

// Takes one request from the queue, runs its handler in the service's thread and answers, unless
// the handler reported that the answer comes later.
void wifi_request_queue_callback(QoroEventLoopObject* object, void* context) {
    qoro_check(context != nullptr);
    auto* instance = static_cast<Wifi*>(context);
    qoro_check(object == reinterpret_cast<QoroEventLoopObject*>(instance->request_queue));
    WifiRequest request;
    // The loop calls this when a message is waiting, so a read without a timeout has to succeed.
    qoro_check(qoro_message_queue_get(instance->request_queue, &request, 0) == QoroStatusOk);
    WifiResponse response;
    // The whole struct is sent whatever the request was, so fields a handler leaves alone must go
    // out as zero and not as old stack contents.
    memset(&response, 0, sizeof(response));
    const uint8_t type = request.type;
    const WifiRequestHandler handler =
        type < WifiRequestTypeMax ? wifi_request_handlers[type] : nullptr;
    if (handler == nullptr) {
        wifi_answer(instance, &response, type, WifiStatusError);
    } else if (type == WifiRequestTypeConnect && !wifi_connect_request_is_valid(&request.connect)) {
        wifi_answer(instance, &response, type, WifiStatusConfigurationFailed);
    } else {
        const sl_status_t status = handler(instance, &request, &response);
        // A scan that has started ends up here without an answer; a second one from this place
        // would give the request two.
        if (status != SL_STATUS_IN_PROGRESS) {
            wifi_answer(instance, &response, type, wifi_decode_sl_status(status));
        }
    }
    // The request may hold a pass phrase.
    memset(&request, 0, sizeof(request));
}

// In "IntercomRxSrv": only checks and copies.
void wifi_intercom_rx_callback(const void* data, size_t size, void* context) {
    qoro_check(context != nullptr);
    auto* instance = static_cast<Wifi*>(context);
    // The queue copies sizeof(WifiRequest) bytes whatever was received, so a shorter message would
    // make it read past the end of the data.
    if (data == nullptr || size != sizeof(WifiRequest)) {
        QORO_LOG_W(TAG, "Dropped request of %u bytes", static_cast<unsigned>(size));
        return;
    }
    const uint8_t type = static_cast<const uint8_t*>(data)[0];
    if (type == WifiRequestTypeBackendInfo) {
        // Its answer would read as an information report.
        QORO_LOG_W(TAG, "Dropped request of type %u", static_cast<unsigned>(type));
        return;
    }
    // Does not wait, so the receiving thread is not held up while the service is busy. A request
    // leaves the one-place queue before it is handled: during a long Connect one more can wait,
    // and a further one is dropped with a log line but no answer.
    if (qoro_message_queue_put(instance->request_queue, data, 0) != QoroStatusOk) {
        QORO_LOG_W(TAG, "Dropped request of type %u: one is still waiting",
                   static_cast<unsigned>(type));
    }
}

// Each step runs if those before it succeeded, and the first failure is the status returned.
// sl_net_init comes first because the other calls need a running driver.
sl_status_t wifi_init_driver(Wifi* instance) {
    sl_status_t status =
        sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &wifi_config_client, nullptr, nullptr);
    if (status == SL_STATUS_OK) {
        status = sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE,
                                                           &advanced_client_configuration);
    }
    if (status == SL_STATUS_OK) {
        status = sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, nullptr,
                                       instance);
    }
    if (status == SL_STATUS_OK) {
        status = sli_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_stats_callback,
                                       nullptr, instance);
    }
    sl_mac_address_t mac = {};
    if (status == SL_STATUS_OK) {
        status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    }
    if (status == SL_STATUS_OK) {
        // The network interface takes its hardware address from the processor, so it is set up
        // after the MAC address has been read.
        wifi_net_tcpip_init(instance, mac.octet);
    }
    return status;
}

// Builds the service in order of dependence: queues and semaphores first, then the sources that
// feed them, then the driver, and the public record last.
Wifi* wifi_alloc(void) {
    // Zeroed memory means no scan is pending and the state starts at the enum's zero value.
    auto* instance = static_cast<Wifi*>(calloc(1, sizeof(Wifi)));
    instance->event_loop = qoro_event_loop_alloc();
    instance->event_queue = qoro_message_queue_alloc(kEventQueueLength, sizeof(WifiEvent));
    instance->request_queue = qoro_message_queue_alloc(1, sizeof(WifiRequest));
    instance->event_pubsub = qoro_pubsub_alloc();
    instance->info_timer =
        qoro_event_loop_timer_alloc(instance->event_loop, wifi_backend_info_callback,
                                    QoroEventLoopTimerTypePeriodic, instance);
    // Both semaphores start with nothing to take, so the first thread to acquire one waits until
    // another releases it.
    instance->tcpip_lock = qoro_semaphore_alloc(1, 0);
    instance->ipv6_ready_semaphore = qoro_semaphore_alloc(1, 0);

    // The result is not needed; opening the record waits until the network stack is up, which
    // wifi_net_tcpip_init relies on further down.
    qoro_record_open("network");
    qoro_event_loop_subscribe_message_queue(instance->event_loop, instance->event_queue,
                                            QoroEventLoopEventIn, wifi_event_queue_callback,
                                            instance);
    qoro_event_loop_subscribe_message_queue(instance->event_loop, instance->request_queue,
                                            QoroEventLoopEventIn, wifi_request_queue_callback,
                                            instance);
    auto* intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    // From here on the callback may run in the intercom's thread, so the request queue has to
    // exist already. A request that comes early stays there until the loop runs.
    instance->intercom_ch_control = intercom_channel_open(
        intercom, IntercomChannelIdWifiControl, wifi_intercom_rx_callback, instance);
    instance->intercom_ch_data = intercom_channel_open(intercom, IntercomChannelIdWifiData,
                                                       wifi_net_intercom_rx_callback, instance);

    const sl_status_t status = wifi_init_driver(instance);
    // A failed driver does not stop the service: the record is still created and the loop still
    // runs, so requests are answered with whatever error their SDK calls return.
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to initialise Wifi: %lX", static_cast<unsigned long>(status));
    }
    // Created last, so whoever was waiting to open "wifi" gets the hub after the start-up steps
    // are done.
    qoro_record_create("wifi", instance->event_pubsub);
    return instance;
}

}  // namespace

// Reduces the SDK's codes to the few the other side knows. Both authentication codes give the same
// answer, and a code not listed becomes WifiStatusError.
WifiStatus wifi_decode_sl_status(sl_status_t status) {
    switch (status) {
        case SL_STATUS_OK:
            return WifiStatusOk;
        case SL_STATUS_SI91X_SCAN_NOT_POSSIBLE:
            return WifiStatusScanNotPossible;
        case SL_STATUS_SI91X_NO_AP_FOUND:
            return WifiStatusAccessPointNotFound;
        case SL_STATUS_SI91X_INVALID_PSK_LENGTH_OR_AUTH_FAILED:
        case SL_STATUS_SI91X_WPA3_AUTH_FAILED:
            return WifiStatusAuthenticationFailed;
        default:
            return WifiStatusError;
    }
}

sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode) {
    // Indexed by WifiSecurityMode, so the order must follow that enum. A mode added there without
    // an entry here would silently become value zero.
    static constexpr sl_wifi_security_t table[WifiSecurityModeMax] = {
        SL_WIFI_OPEN, SL_WIFI_WPA,   SL_WIFI_WPA2,           SL_WIFI_WEP,
        SL_WIFI_WPA_WPA2_MIXED, SL_WIFI_WPA3, SL_WIFI_WPA3_TRANSITION, SL_WIFI_OPEN,
    };
    if (mode >= WifiSecurityModeMax) {
        qoro_crash("Invalid WifiSecurityMode value");
    }
    return table[mode];
}

// Turns the security value of a scan result into the protocol's mode; kinds the protocol cannot
// express become WifiSecurityModeUnsupported. The two numberings differ: WPA/WPA2 mixed is entry 6
// here but entry 4 in the table above.
WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security) {
    static constexpr WifiSecurityMode table[] = {
        WifiSecurityModeOpen,         WifiSecurityModeWpa,         WifiSecurityModeWpa2,
        WifiSecurityModeWep,          WifiSecurityModeUnsupported, WifiSecurityModeUnsupported,
        WifiSecurityModeWpaWpa2Mixed, WifiSecurityModeWpa3,        WifiSecurityModeWpa3Transition,
        WifiSecurityModeUnsupported,  WifiSecurityModeUnsupported,
    };
    // The cast turns a negative value into a large one, so a single comparison covers both ends.
    // The table has 11 entries, so 10 is the last value accepted.
    if (static_cast<uint32_t>(security) >= sizeof(table) / sizeof(table[0])) {
        qoro_crash("Invalid sl_wifi_security_t value");
    }
    return table[security];
}

// Publishes changes only: setting the same state again is silent. The field is updated first
// because subscribers receive a pointer to it.
void wifi_set_state(Wifi* instance, WifiBackendState state) {
    if (instance->state == state) {
        return;
    }
    instance->state = state;
    qoro_pubsub_publish(instance->event_pubsub, &instance->state);
}

void wifi_send_response(Wifi* instance, const WifiResponse* response) {
    // Waits as long as the link needs to take the whole struct, which keeps the event loop waiting
    // too. Anything but the full size counts as a failure, which is logged and not repeated.
    const size_t sent =
        intercom_tx(instance->intercom_ch_control, response, sizeof(*response), QoroWaitForever);
    // A failed link takes nothing more; the service keeps following the association.
    if (sent != sizeof(*response)) {
        QORO_LOG_E(TAG, "Failed to send response of type %u", static_cast<unsigned>(response->type));
    }
}

// The state changes once the interface is really down; after a failure it stays as it was and
// nothing is published.
sl_status_t wifi_disconnect(Wifi* instance) {
    const sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_INTERFACE);
    if (status == SL_STATUS_OK) {
        wifi_set_state(instance, WifiBackendStateDisconnected);
    } else {
        QORO_LOG_E(TAG, "Failed to bring Wifi interface DOWN: %lX",
                   static_cast<unsigned long>(status));
    }
    return status;
}

// Sends the answer that the scan request handler left open: an error if the scan failed, otherwise
// the networks copied from the SDK's stored list.
void wifi_scan_finished_event_handler(Wifi* instance, const WifiScanFinishedEvent* event) {
    if (!instance->scan_in_progress) {
        QORO_LOG_W(TAG, "BUG: Unexpected scan response from NWP");
        return;
    }
    // Cleared before the paths split, so a failed scan also leaves the service ready for the next
    // one.
    instance->scan_in_progress = false;
    WifiResponse response;
    memset(&response, 0, sizeof(response));
    response.type = WifiRequestTypeScan;
    response.status = wifi_decode_sl_status(event->status);
    if (event->status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Scan finished with error: 0x%lX", static_cast<unsigned long>(event->status));
        wifi_send_response(instance, &response);
        return;
    }
    auto* results = static_cast<sl_wifi_extended_scan_result_t*>(
        malloc(WIFI_SCAN_RESULTS_MAX * sizeof(sl_wifi_extended_scan_result_t)));
    uint16_t count = 0;
    sl_wifi_extended_scan_result_parameters_t parameters = {};
    parameters.scan_results = results;
    parameters.array_length = WIFI_SCAN_RESULTS_MAX;
    // The SDK reports through this pointer how many entries it filled in.
    parameters.result_count = &count;
    const sl_status_t status =
        sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
    if (status != SL_STATUS_OK) {
        count = 0;  // a failed read filled nothing we could trust
    }
    // Keeps the loop below within the entries allocated, should the reported number be larger.
    if (count > WIFI_SCAN_RESULTS_MAX) {
        count = WIFI_SCAN_RESULTS_MAX;
    }
    for (uint16_t i = 0; i < count; ++i) {
        WifiScanResult* result = &response.scan.results[i];
        strncpy(result->ssid, reinterpret_cast<const char*>(results[i].ssid), WIFI_SSID_SIZE - 1);
        // strncpy adds no terminator when the name fills the space it was given, so the last byte
        // is set here.
        result->ssid[WIFI_SSID_SIZE - 1] = '\0';
        result->security_mode =
            wifi_decode_security_mode(static_cast<sl_wifi_security_t>(results[i].security_mode));
        result->rssi = results[i].rssi;
    }
    // This is the status of reading the list, as the scan itself succeeded. If the read failed,
    // the answer carries an error and a count of 0.
    response.status = wifi_decode_sl_status(status);
    response.scan.count = static_cast<uint8_t>(count);
    // Comes after the copying, as it empties the SDK's stored list.
    sli_wifi_flush_scan_results_database();
    free(results);
    wifi_send_response(instance, &response);
}

// The thread's body. Both queue callbacks run inside this loop, so they take turns and do not need
// a lock against each other for the state they share.
extern "C" int32_t wifi_srv(void*) {
    Wifi* instance = wifi_alloc();
    qoro_event_loop_run(instance->event_loop);
    return 0;
}
