/*
 * The log: leveled, tagged lines and raw output, handed to every sink,
 * newest sink first.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Higher values are more verbose, and a line passes when its level is not above the global one.
   The values also index the description table, so a new level needs a row at the same position. */
typedef enum : uint8_t {
    QoroLogLevelDefault = 0, /* means Info wherever a level is set */
    /* As the global level this drops lines from Error to Trace; raw output is not filtered. */
    QoroLogLevelNone = 1,
    QoroLogLevelError = 2,
    QoroLogLevelWarn = 3,
    QoroLogLevelInfo = 4,
    QoroLogLevelDebug = 5,
    QoroLogLevelTrace = 6,
} QoroLogLevel;

/* Runs with the log mutex held in a thread, but may also run in an interrupt handler, where it
   must not block. The data has an explicit size and should not be read as a terminated string. */
typedef void (*QoroLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    QoroLogHandlerCallback callback;
    void* context;
} QoroLogHandler;

void qoro_log_init(void);
bool qoro_log_add_handler(QoroLogHandler handler);
bool qoro_log_remove_handler(QoroLogHandler handler);

void qoro_log_tx(const uint8_t* data, size_t size);
void qoro_log_puts(const char* data);
void qoro_log_putu32(uint32_t value);
void qoro_log_puthex32(uint32_t value);

void qoro_log_print_format(QoroLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(__printf__, 3, 4)));

void qoro_log_set_level(QoroLogLevel level);
QoroLogLevel qoro_log_get_level(void);
bool qoro_log_level_to_string(QoroLogLevel level, const char** str);
bool qoro_log_level_from_string(const char* str, QoroLogLevel* level);

#ifdef __cplusplus
}
#endif

/* The ## drops the comma when no arguments follow the format. */
#define QORO_LOG_E(tag, format, ...) \
    qoro_log_print_format(QoroLogLevelError, tag, format, ##__VA_ARGS__)
#define QORO_LOG_W(tag, format, ...) \
    qoro_log_print_format(QoroLogLevelWarn, tag, format, ##__VA_ARGS__)
#define QORO_LOG_I(tag, format, ...) \
    qoro_log_print_format(QoroLogLevelInfo, tag, format, ##__VA_ARGS__)
#define QORO_LOG_D(tag, format, ...) \
    qoro_log_print_format(QoroLogLevelDebug, tag, format, ##__VA_ARGS__)
#define QORO_LOG_T(tag, format, ...) \
    qoro_log_print_format(QoroLogLevelTrace, tag, format, ##__VA_ARGS__)
