/* The key/value emitter of the information reports. */
#pragma once

#include <stdbool.h>

#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one key/value pair; `last` marks the final pair of a report. */
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

/* The caller owns both strings and sets `out`, `sep`, `last` and `context` before each call. */
typedef struct {
    QoroString* key;
    QoroString* value;
    PropertyValueCallback out;
    char sep;
    bool last;
    void* context;
} PropertyValueContext;

/*
 * The first `nparts` variable arguments are texts joined into the key with
 * `sep` between them. With a format, the remaining arguments are formatted
 * into the value; without one (null), the next argument is the value text.
 * Then `out` gets the pair.
 */
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);

#ifdef __cplusplus
}
#endif
