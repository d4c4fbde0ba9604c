/*
 * Status codes of the vendor's wireless SDK, as the host build sees them.
 * Generic codes below 0x10000, the Wi-Fi processor's own from 0x10000.
 */
#ifndef SL_STATUS_H
#define SL_STATUS_H

#include <stdint.h>

/* Gives every wireless call one result type, a plain 32-bit number in which zero is success. As it
   is no enum, codes outside this list can be carried too; the tests force 0x1234 and 0x10045 and
   get them back unchanged. */
typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_INVALID_STATE ((sl_status_t)0x0002)
#define SL_STATUS_NOT_READY ((sl_status_t)0x0003)
#define SL_STATUS_BUSY ((sl_status_t)0x0004)
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)
/* Not a failure when it comes from a started scan, so that caller must not test for SL_STATUS_OK
   alone. */
#define SL_STATUS_ABORT ((sl_status_t)0x0006)
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_NOT_AVAILABLE ((sl_status_t)0x000E)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_ALREADY_INITIALIZED ((sl_status_t)0x0012)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
#define SL_STATUS_TRANSMIT ((sl_status_t)0x0038)
#define SL_STATUS_WIFI_NOT_CONNECTED ((sl_status_t)0x0B2B)

#define SL_STATUS_SI91X_SCAN_NOT_POSSIBLE ((sl_status_t)0x10002)
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003)
/* A wrong pass phrase gives this on a WPA2 network, but 0x10028 on a WPA3 one. */
#define SL_STATUS_SI91X_INVALID_PSK_LENGTH_OR_AUTH_FAILED ((sl_status_t)0x10008)
#define SL_STATUS_SI91X_WPA3_AUTH_FAILED ((sl_status_t)0x10028)
#define SL_STATUS_SI91X_TX_QUEUE_FULL ((sl_status_t)0x1003F)

#endif /* SL_STATUS_H */
