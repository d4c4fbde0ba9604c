/*
 * The information commands of the host interface: what the processor tells
 * of itself (firmware version, Bluetooth address). Neither has a payload.
 */
#ifndef NWP_INFO_HIF_H
#define NWP_INFO_HIF_H

/* Command ids, after the crypto ones. */
#define NWP_COMMAND_FIRMWARE_VERSION 60 /* answer: sl_wifi_firmware_version_t */
#define NWP_COMMAND_BT_LOCAL_ADDRESS 61 /* answer: 6 bytes, least significant first */

#endif
