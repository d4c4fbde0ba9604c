/* The device information registry (record "device_info"): segments of
 * key/value properties that a query walks in order, marking only the very
 * last property of the whole walk as last. */
#pragma once

#include <stdbool.h>

#include "toolbox/property.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A segment's producer: emits its properties through `out`, the final one
 * with `last` true. */
typedef void (*DeviceInfoCallback)(PropertyValueCallback out, char separator,
                                   void* segment_context, void* out_context);

typedef struct DeviceInfo DeviceInfo;

/* Start-up hook: the registry with the hardware layer's segment, published
 * as "device_info". */
void device_info_on_system_start(void);

DeviceInfo* device_info_alloc(void);
void device_info_register_segment(DeviceInfo* dev_info, DeviceInfoCallback callback,
                                  void* context);
/* The print callback runs in the caller's thread with the registry's mutex held. */
void device_info_query(DeviceInfo* dev_info, PropertyValueCallback print_callback, char separator,
                       void* print_context);

/* The hardware layer's segment. */
void qoro_hal_adapter_for_device_info(PropertyValueCallback print_callback, char separator,
                                      void* info_context, void* print_context);

#ifdef __cplusplus
}
#endif
