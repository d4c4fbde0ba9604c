/* Event flags: 24 usable bits, wait for any or all. */
#pragma once

#include <stdint.h>

#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoroEventFlag QoroEventFlag;

QoroEventFlag* qoro_event_flag_alloc(void);
void qoro_event_flag_free(QoroEventFlag* instance);
/* From an interrupt the set and the clear are carried out by "TimersSrv". */
uint32_t qoro_event_flag_set(QoroEventFlag* instance, uint32_t flags);
uint32_t qoro_event_flag_clear(QoroEventFlag* instance, uint32_t flags);
uint32_t qoro_event_flag_wait(QoroEventFlag* instance, uint32_t flags, uint32_t options,
                              QoroWait timeout);

#ifdef __cplusplus
}
#endif
