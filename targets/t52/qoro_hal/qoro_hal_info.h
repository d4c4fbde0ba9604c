/* The device's information report: 27 key/value pairs about the firmware
 * build, the network processor, the M4's security settings, the crypto
 * enclave and the boot record. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "qoro/core/qoro_string.h"
#include "toolbox/property.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    QoroString* firmware_version;
    QoroString* mac_ble;
    QoroString* mac_wifi;
} QoroHalInfoNwp;

/* Emits the 27 pairs in order through `out`, the last with `last` true.
 * Blocks until the network processor is up. */
void qoro_hal_info_get(PropertyValueCallback out, char sep, void* context);

QoroHalInfoNwp* qoro_hal_info_nwp_alloc(void);
void qoro_hal_info_nwp_free(QoroHalInfoNwp* instance);
/* Up to 10 rounds of the three queries; what a round filled stays. */
void qoro_hal_info_get_nwp(QoroHalInfoNwp* instance);

bool qoro_hal_info_get_nwp_version(QoroString* out);
bool qoro_hal_info_get_nwp_ble_mac(QoroString* out);
bool qoro_hal_info_get_nwp_wifi_mac(QoroString* out);
void qoro_hal_info_get_api_version(uint16_t* major, uint16_t* minor);
const char* qoro_hal_info_get_encryption_mode(uint8_t mode);

#ifdef __cplusplus
}
#endif
