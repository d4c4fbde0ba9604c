/* The command "crypto": provisions and inspects the key store. Every run of
 * a subcommand ends with "RET: 0" or "RET: 1". */
#pragma once

#include "containers/pipe.h"
#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void crypto_command(PipeSide* pipe, QoroString* args, void* context);

#ifdef __cplusplus
}
#endif
