/* The "device_info" command: every device information property, one line each. */
#pragma once

#include "containers/pipe.h"
#include "qoro/core/qoro_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void cli_command_device_info(PipeSide* pipe, QoroString* args, void* context);

#ifdef __cplusplus
}
#endif
