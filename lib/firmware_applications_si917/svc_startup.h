/* Starts the services, then the start-up hooks, without waiting for them. */
#pragma once

#include "applications.h"

#ifdef __cplusplus
extern "C" {
#endif

void run_all_services(void);
void run_service(const OndrelInternalApplication* service);
void run_all_startup_hooks(void);
void run_startup_hook(const OndrelInternalOnStartHook* hook);

/* The same for any table. */
void svc_startup_run_services(const OndrelInternalApplication* services, size_t count);
void svc_startup_run_hooks(const OndrelInternalOnStartHook* hooks, size_t count);

#ifdef __cplusplus
}
#endif
