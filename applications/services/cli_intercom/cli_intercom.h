/*
 * The shell over the intercom link: the service "CliIntercomSrv" carries a
 * remote terminal on channel 4 (cli_intercom_message.h). A Spawn from the
 * other side opens a shell with the banner and the prompt "917"; Data
 * carries keystrokes in and terminal output out (at most 63 bytes per
 * message, from the transmit thread "CliIntercomTx"); Disconnect ends the
 * shell, and the shell ending by itself ("exit", Ctrl+D) sends Disconnect.
 * One shell at a time. The record "cli_intercom" is made once the service
 * runs; no other part opens it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef struct CliIntercom CliIntercom;

/* The service thread; returns only if its loop ends. */
int32_t cli_intercom_srv(void* context);

#ifdef __cplusplus
}
#endif
