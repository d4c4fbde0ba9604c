/* The crypto backup server: the other side reads, writes and wipes the raw
 * key area over channel 6, one request at a time, each in its own thread. */
#pragma once

#include <stddef.h>

#include "crypto_backup_event.h"
#include "crypto_backup_verify.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up hook: opens channel 6 (waits until the link is up). */
void crypto_backup_server_init(void);

/* The channel's receive callback, in the link's receive thread. */
void crypto_backup_server_rx_callback(const void* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif
