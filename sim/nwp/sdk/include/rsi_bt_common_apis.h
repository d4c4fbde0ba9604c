/* The vendor's Bluetooth common calls (host build): what the application
 * core asks the network processor's Bluetooth part. */
#ifndef RSI_BT_COMMON_APIS_H
#define RSI_BT_COMMON_APIS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The local public address into `resp` (6 bytes, least significant first);
 * 0 on success. */
int32_t rsi_bt_get_local_device_address(uint8_t* resp);

#ifdef __cplusplus
}
#endif

#endif
