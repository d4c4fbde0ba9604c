/* The board's answer to the crash routine: never reboot, always halt. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

bool qoro_crash_handler(bool dap_debug);

#ifdef __cplusplus
}
#endif
