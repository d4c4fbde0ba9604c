/*
 * The Wi-Fi service "WifiSrv": the other side's Wi-Fi adapter. It starts the
 * network processor through the vendor's network manager, adds the lwIP
 * interface (wifi_net.h), serves the other side's requests on channel 1
 * (wifi_message.h), follows the processor's association reports and keeps
 * the association state.
 *
 * Record "wifi": the service's publish-subscribe hub, created once the
 * processor has started or failed to start. Each change of the state
 * publishes a pointer to the current WifiBackendState byte.
 */
#pragma once

#include <stdint.h>

#include "wifi_message.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Wifi Wifi;

/* The service thread; never returns. */
int32_t wifi_srv(void* context);

#ifdef __cplusplus
}
#endif
