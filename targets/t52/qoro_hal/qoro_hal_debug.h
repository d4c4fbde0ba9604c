/* Debug support before a halt (nothing to do on this target). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void qoro_hal_debug_enable(void);

#ifdef __cplusplus
}
#endif
