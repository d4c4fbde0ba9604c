// The application's hooks of the network layer, reduced to what starting the
// processor needs: the client interface only, and received frames dropped.
// For tests of the processor's other functions, which link this file.
#include "sl_net.h"
#include "sl_wifi.h"

extern "C" {
sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* config, void*,
                                    sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(config), nullptr,
                        sl_wifi_default_event_handler);
}
sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_OK; }
sl_status_t sl_net_wifi_client_down(sl_net_interface_t) { return SL_STATUS_OK; }
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, const void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t*) {
    return SL_STATUS_OK;
}
}  // extern "C"
