/* The Matter service: the device as a Matter on/off light whose switch the
 * other side owns, over intercom channel 8. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A row of the service table: "MatterSrv", 8192-byte stack. Never returns. */
int32_t matter_srv(void* arg);

#ifdef __cplusplus
}
#endif
