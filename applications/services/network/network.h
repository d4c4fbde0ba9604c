/*
 * The network start-up hook: starts lwIP's core thread and announces it as
 * the record "network". Also the lwIP interface names and the per-thread
 * checks of the Matter layer.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NETWORK "network"

/* Never defined: the record "network" holds NETWORK_TOKEN in its place. */
typedef struct Network Network;
#define NETWORK_TOKEN ((Network*)(uintptr_t)0xD00DADu)

typedef enum : uint8_t {
    NetworkNetifWifi = 0,
    NetworkNetifUsb = 1, /* named, but used by nobody in this firmware */
    NetworkNetifCount = 2,
} NetworkNetif;

struct netif;

/* The start-up hook (stack 512 bytes); returns once the record exists. */
void network_on_system_start(void);
/* lwIP's initialisation-done callback: releases the semaphore `arg`. */
void network_tcpip_init_done_callback(void* arg);
/* Writes the two letters of the interface `id` ("WL", "EX") into its name. */
void network_netif_assign_name(struct netif* netif, NetworkNetif id);
/* Around the Matter layer's use of lwIP from a thread: only check `handle`. */
void network_init_current_thread(Network* handle);
void network_deinit_current_thread(Network* handle);

#ifdef __cplusplus
}
#endif
