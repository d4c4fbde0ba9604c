/* The start-up sequence of "Init" once the hardware is up, and the banner. */
#pragma once

#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif

void ondrel_init(void);
void ondrel_print_version(const char* name, const Version* version);

/* The service and start-up hook launcher (the firmware's application tables). */
void ondrel_init_services(void);

#ifdef __cplusplus
}
#endif
