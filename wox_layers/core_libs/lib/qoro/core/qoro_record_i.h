/* Records: the registry's entries, for the core and its tests. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "qoro/core/qoro_event_flag.h"
#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    QoroThreadId owner;   /* the publishing thread; null until published */
    QoroEventFlag* flags; /* QoroRecordFlag bits */
    void* data;           /* null until published */
    uint16_t holders_count;
    uint16_t pending_count;
    uint16_t waiting_count;
} QoroRecordData;

/* A copy of the entry of `name`, taken under the registry's mutex; false when there is none. */
bool qoro_record_get_data(const char* name, QoroRecordData* data_out);

#ifdef __cplusplus
}
#endif
