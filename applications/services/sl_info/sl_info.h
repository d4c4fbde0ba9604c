/* The network processor information report: every device information
 * property once to the other side on channel 9, one frame each. */
#pragma once

#include <stdbool.h>

#include "intercom.h"
#include "sl_info_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up hook: waits for the link and the network processor, sends the
 * report once and ends. */
void sl_info_on_system_start(void);
void sl_info_send_data(IntercomChannel* info_channel);
void sl_info_property_callback(const char* key, const char* value, bool last, void* context);

#ifdef __cplusplus
}
#endif
