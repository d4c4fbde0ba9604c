/*
 * Records: the rendezvous by which services find each other. A service
 * publishes a pointer under a well-known name; any thread opens the name and
 * waits until it has been published. Records are never removed.
 */
#pragma once

#include <stdint.h>

#include "qoro/core/qoro_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of a record's event flag. */
typedef enum : uint32_t {
    QoroRecordFlagReady = 1u << 0, /* published; never cleared */
    QoroRecordFlagReleased = 1u << 1,
} QoroRecordFlag;

/* Makes the registry; once, before any other call. */
void qoro_record_init(void);

/* Publishes `data` under `name`; a name can be published only once. */
void qoro_record_create(const char* name, void* data);

/* The data published under `name`, waiting until it is. */
void* qoro_record_open(const char* name);
/* As qoro_record_open, or null when nothing was published within `timeout` ticks. */
void* qoro_record_open_ex(const char* name, uint32_t timeout);

/* Gives back one successful open. */
void qoro_record_close(const char* name);

#ifdef __cplusplus
}
#endif
