/*
 * The vendor's Wi-Fi interface (host build): processor start, the client
 * interface's commands, scans, data frames and the event callbacks. Every
 * call blocks its caller in board time until the network processor answers.
 */
#ifndef SL_WIFI_H
#define SL_WIFI_H

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

/* Boots the processor with the device configuration and waits until it runs. */
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration,
                         void* device_context, sl_wifi_event_handler_t event_handler);
sl_status_t sl_wifi_deinit(void);
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

sl_status_t sl_wifi_set_advanced_client_configuration(
    sl_wifi_interface_t interface, const sl_wifi_advanced_client_configuration_t* configuration);
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);

/* A started scan answers SL_STATUS_IN_PROGRESS and ends with a scan event. */
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);
void sli_wifi_flush_scan_results_database(void);

sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                            const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms);
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);
sl_status_t sl_wifi_get_interface_info(sl_wifi_interface_t interface,
                                       sl_wifi_interface_info_t* info);
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length);

/* Callbacks run in the SDK's event thread, one at a time. */
sl_status_t sli_wifi_set_callback(sl_wifi_event_group_t group,
                                  sl_wifi_callback_function_t function,
                                  sl_wifi_callback_function_v2_t function_v2, void* context);

/* The start of a received buffer's data at `offset`, and the bytes it holds from there. */
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset,
                                    uint16_t* data_length);
/* Supplied by the application: each received data frame, in the SDK's event thread. */
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface,
                                             sl_wifi_buffer_t* buffer);

#ifdef __cplusplus
}
#endif

#endif /* SL_WIFI_H */
