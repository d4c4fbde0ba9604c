/*
 * The start-up firmware-update hook. Holding Start at power-up asks for the
 * firmware update: the light blinks orange while the hook waits for Start
 * to be let go or the link to come up, and turns steady red if neither
 * happens within 3000 ms, until the link comes up. Either way it ends with
 * the light off. The update itself is done elsewhere.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* A row of the start-up hook table. */
void startup_dfu_hook_on_system_start(void);

#ifdef __cplusplus
}
#endif
