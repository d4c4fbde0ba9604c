/*
 * The network processor's device configuration for the Wi-Fi client. The
 * bit meanings are the vendor's.
 */
#pragma once

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const sl_wifi_device_configuration_t wifi_config_client;

#ifdef __cplusplus
}
#endif
