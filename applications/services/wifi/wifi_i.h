// Inside the Wi-Fi service: the instance, the event queue's items and the
// functions its parts share (requests, association tracking, the bridge).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "intercom.h"
#include "lwip/netif.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_pubsub.h"
#include "qoro/core/qoro_semaphore.h"
#include "sl_net.h"
#include "wifi.h"

// The service's parts share one Wifi instance, which the callbacks receive as their context
// pointer. Vendor callbacks put WifiEvent items into its event queue, and the event loop takes
// them out and passes them by type to the scan or association handler. The handlers change the
// state through wifi_set_state and switch the lwIP interface through the wifi_net functions.
#define WIFI_TAG "Wifi"

// WifiEventTypeMax is a bound and not an event; wifi_event_queue_callback crashes on a type other
// than the first two.
typedef enum : uint8_t {
    WifiEventTypeScanFinished = 0,
    WifiEventTypeModuleStats = 1,
    WifiEventTypeMax = 2,
} WifiEventType;

typedef struct {
    sl_status_t status;
} WifiScanFinishedEvent;

// Both codes are kept as the processor sent them; the state machine masks them when it handles the
// event.
typedef struct {
    uint8_t state_code;
    uint8_t reason_code;
} WifiModuleStatsEvent;

// The type says which union member is valid. Items hold plain values and no pointers into the
// vendor's buffers, so they may outlive the callback that filled them.
typedef struct {
    WifiEventType type;
    union {
        WifiScanFinishedEvent scan_finished;
        WifiModuleStatsEvent module_stats;
    };
} WifiEvent;

struct Wifi {
    QoroEventLoop* event_loop;
    QoroMessageQueue* event_queue;   /* WifiEvent, from the vendor callbacks */
    QoroMessageQueue* request_queue; /* one WifiRequest, from channel 1 */
    // Started on association and stopped when the link is lost.
    QoroEventLoopTimer* info_timer;
    QoroPubSub* event_pubsub;
    IntercomChannel* intercom_ch_control;
    IntercomChannel* intercom_ch_data;
    QoroSemaphore* tcpip_lock;
    QoroSemaphore* ipv6_ready_semaphore;
    struct netif netif;
    uint32_t tx_drop_count;
    uint32_t rx_drop_count;
    // Change it through wifi_set_state, so that subscribers of the record hear of the change.
    WifiBackendState state;
    bool scan_in_progress;
    bool ipv6_address_made; /* this up's link-local address exists (lwIP thread) */
};

/* wifi.cpp */
WifiStatus wifi_decode_sl_status(sl_status_t status);
void wifi_set_state(Wifi* instance, WifiBackendState state);
void wifi_send_response(Wifi* instance, const WifiResponse* response);
sl_status_t wifi_disconnect(Wifi* instance);
void wifi_scan_finished_event_handler(Wifi* instance, const WifiScanFinishedEvent* event);
WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security);
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode);

/* wifi_association.cpp */
sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* result, uint32_t result_length,
                               void* context);
sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length,
                                void* context);
void wifi_event_queue_callback(QoroEventLoopObject* object, void* context);
void wifi_backend_info_callback(void* context);

/* wifi_net.cpp */
void wifi_net_tcpip_init(Wifi* instance, const uint8_t mac[WIFI_MAC_SIZE]);
void wifi_net_tcpip_netif_up(Wifi* instance);
void wifi_net_tcpip_netif_down(Wifi* instance);
void wifi_net_intercom_rx_callback(const void* data, size_t size, void* context);
