/* The firmware's application tables: its services and its start-up hooks,
 * in launch order, and its shell commands, in registration order. */
#pragma once

#include <stddef.h>

#include "cli/cli_registry.h"
#include "qoro/core/qoro_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A service: a thread of its own that never returns. */
typedef struct {
    QoroThreadCallback app; /* called with a null context */
    const char* name;       /* the thread's name */
    const char* appid;
    size_t stack_size;      /* bytes */
} OndrelInternalApplication;

/* A start-up hook: run once in a thread "Hook thread" of its own. */
typedef struct {
    void (*callback)(void);
    size_t stack_size; /* bytes */
} OndrelInternalOnStartHook;

/* A shell command of the global registry (record "cli"). */
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size; /* bytes */
    CliCommandFlag flags;
} OndrelInternalCommandApplication;

extern const OndrelInternalApplication* const ONDREL_SERVICES;
extern const size_t ONDREL_SERVICES_COUNT;
extern const OndrelInternalOnStartHook* const ONDREL_ON_SYSTEM_START;
extern const size_t ONDREL_ON_SYSTEM_START_COUNT;
extern const OndrelInternalCommandApplication* const ONDREL_CLI_COMMANDS;
extern const size_t ONDREL_CLI_COMMANDS_COUNT;

#ifdef __cplusplus
}
#endif
