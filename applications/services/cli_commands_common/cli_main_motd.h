/* The banner of a shell over the link: welcome text, manual and firmware version. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* A CliShellMotd; the context is not used. */
void cli_main_motd(void* context);

#ifdef __cplusplus
}
#endif
