/*
 * Ownership of the UART ports and the log port. Every port has one user: a
 * caller acquires it here, then opens it. The log lives on the ULP UART at
 * 230400 baud and moves off a port that somebody acquires. All changes run in
 * the thread "SerialControlDriver"; callers wait for its answer.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qoro_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, in "Init" after the clocks: the thread, then the log port. */
void qoro_hal_serial_control_init(void);
/* The port's handle, or null while somebody else holds it. */
QoroHalSerialHandle* qoro_hal_serial_control_acquire(QoroHalSerialId id);
/* Moves the log to `id` at `baud_rate` (9600 to 4,000,000);
 * QoroHalSerialIdMax turns the log port off. */
void qoro_hal_serial_control_set_logging_config(QoroHalSerialId id, uint32_t baud_rate);
/* The log sink: writes the bytes to the port given as context, waiting for
 * FIFO room as long as it takes. */
void qoro_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context);
/* "SerialControlDriver" only: closes the log port, then opens `handle` (if
 * given) as the new one. */
void qoro_hal_serial_control_log_set_handle(QoroHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
