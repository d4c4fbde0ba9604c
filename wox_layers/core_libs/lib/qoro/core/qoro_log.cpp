/*
 * Sends log output to a linked list of sinks, either as raw bytes or as formatted lines filtered
 * by one global level. All output ends in qoro_log_tx, which picks the locking for the context it
 * runs in, and call_sinks then walks the list. A formatted line takes the log mutex once around
 * its header, message and line end, so other threads cannot write between them. The mutex, the
 * list and the level live in qoro_log. qoro_log_init has to come before a sink is added, since
 * lock() fails its check while the mutex is null.
 */
#include "qoro/core/qoro_log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_log_i.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_string.h"
#include "si91x_device.h"
#include "task.h"

namespace {

struct HandlerNode {
    QoroLogHandler handler;
    HandlerNode* next;
};

struct QoroLogParams {
    QoroLogLevel log_level;
    // Null until qoro_log_init; the output functions test for that. Recursive, because a formatted
    // line holds it while qoro_log_tx takes it again for each piece.
    QoroMutex* mutex;
    HandlerNode* tx_handlers;  // newest first
};

QoroLogParams qoro_log = {QoroLogLevelInfo, nullptr, nullptr};
// Set by the crash routine and not cleared again here; from then on qoro_log_tx ignores the mutex.
bool crash_mode = false;

struct LevelDescription {
    const char* name;
    QoroLogLevel level;
    const char* colour;
    const char* letter;
};

// Indexed directly by level in qoro_log_print_format, so the rows must keep the order of the enum
// values: QoroLogLevelInfo is 4 and row 4 is "info".
constexpr LevelDescription QORO_LOG_LEVEL_DESCRIPTIONS[] = {
    {"default", QoroLogLevelDefault, "\x1b[0m", " "},
    {"none", QoroLogLevelNone, "\x1b[0m", " "},
    {"error", QoroLogLevelError, "\x1b[0;31m", "E"},
    {"warn", QoroLogLevelWarn, "\x1b[0;33m", "W"},
    {"info", QoroLogLevelInfo, "\x1b[0;32m", "I"},
    {"debug", QoroLogLevelDebug, "\x1b[0;34m", "D"},
    {"trace", QoroLogLevelTrace, "\x1b[0;35m", "T"},
};

// The context is part of a sink's identity, so one callback may be registered several times with
// different contexts.
bool same(const QoroLogHandler& a, const QoroLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

void lock() {
    qoro_check(qoro_mutex_acquire(qoro_log.mutex, QoroWaitForever) == QoroStatusOk);
}

void unlock() {
    qoro_check(qoro_mutex_release(qoro_log.mutex) == QoroStatusOk);
}

void call_sinks(const uint8_t* data, size_t size) {
    for (HandlerNode* node = qoro_log.tx_handlers; node != nullptr; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

// True in an exception handler and also in a thread that has masked interrupts; neither may block
// on a mutex.
bool exception_or_masked() {
    return __get_IPSR() != 0 || __get_PRIMASK() != 0;
}

}  // namespace

extern "C" {

void qoro_log_init(void) {
    qoro_log.log_level = QoroLogLevelInfo;
    qoro_log.mutex = qoro_mutex_alloc(QoroMutexTypeRecursive);
    qoro_log.tx_handlers = nullptr;
}

bool qoro_log_add_handler(QoroLogHandler handler) {
    qoro_check(handler.callback != nullptr);
    lock();
    // The search and the insertion share one locked section, so two threads cannot both add the
    // same sink.
    for (HandlerNode* node = qoro_log.tx_handlers; node != nullptr; node = node->next) {
        if (same(node->handler, handler)) {
            unlock();
            return false;
        }
    }
    auto* node = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
    node->handler = handler;
    node->next = qoro_log.tx_handlers;
    qoro_log.tx_handlers = node;
    unlock();
    return true;
}

bool qoro_log_remove_handler(QoroLogHandler handler) {
    lock();
    bool removed = false;
    // Points at the pointer that leads to the current node, so the head and later nodes are
    // unlinked the same way. After a removal it stays put, as it already leads to the next node.
    HandlerNode** link = &qoro_log.tx_handlers;
    while (*link != nullptr) {
        HandlerNode* node = *link;
        if (same(node->handler, handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    unlock();
    return removed;
}

void qoro_log_tx(const uint8_t* data, size_t size) {
    // Before init the list is still null, so early output goes nowhere instead of failing the
    // mutex check.
    if (crash_mode || qoro_log.mutex == nullptr) {
        call_sinks(data, size);
        return;
    }
    if (exception_or_masked()) {
        // Nobody may wait here; a thread half-way through a line keeps the sinks.
        if (qoro_mutex_get_owner(qoro_log.mutex) == nullptr) {
            call_sinks(data, size);
        }
        return;
    }
    lock();
    call_sinks(data, size);
    unlock();
}

void qoro_log_puts(const char* data) {
    qoro_check(data != nullptr);
    qoro_log_tx(reinterpret_cast<const uint8_t*>(data), strlen(data));
}

void qoro_log_putu32(uint32_t value) {
    // Ten digits of 4294967295 plus the terminator. Digits are filled in from the end, since the
    // lowest comes out first: 120 stores '0', '2', '1'.
    char buffer[11];
    char* cursor = buffer + sizeof(buffer) - 1;
    *cursor = '\0';
    do {
        *--cursor = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    qoro_log_puts(cursor);
}

void qoro_log_puthex32(uint32_t value) {
    char buffer[11];
    char* cursor = buffer + sizeof(buffer) - 1;
    *cursor = '\0';
    // Testing after the first digit makes zero print as "0". 255 gives 'f' twice and prints as
    // "ff", without prefix or padding.
    do {
        *--cursor = "0123456789abcdef"[value & 0xFu];
        value >>= 4;
    } while (value != 0);
    qoro_log_puts(cursor);
}

void qoro_log_print_format(QoroLogLevel level, const char* tag, const char* format, ...) {
    // Checked before any formatting, so a filtered line costs no allocation. With the level at
    // Info (4), Debug (5) is dropped and Error (2) passes.
    if (level > qoro_log.log_level || qoro_log.mutex == nullptr) {
        return;
    }
    // Before the scheduler runs no other task could release the mutex, so the attempt must not
    // wait.
    const QoroWait wait =
        xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED ? QoroWaitForever : 0;
    if (qoro_mutex_acquire(qoro_log.mutex, wait) != QoroStatusOk) {
        return;  // an exception handler, or a held mutex before the start
    }
    const LevelDescription& description = QORO_LOG_LEVEL_DESCRIPTIONS[level];
    QoroString* text = qoro_string_alloc();
    // The colour is reset at the end of the header, so the message itself is uncoloured. At tick
    // 1234 an Info line tagged Wifi starts with "1234 ", the green code and "[I][Wifi] ".
    qoro_string_printf(text, "%lu %s[%s][%s] \x1b[0m", static_cast<unsigned long>(qoro_get_tick()),
                       description.colour, description.letter, tag);
    qoro_log_puts(qoro_string_get_cstr(text));
    qoro_string_reset(text);
    va_list args;
    va_start(args, format);
    qoro_string_vprintf(text, format, args);
    va_end(args);
    qoro_log_puts(qoro_string_get_cstr(text));
    qoro_string_free(text);
    qoro_log_puts("\r\n");
    unlock();
}

void qoro_log_set_level(QoroLogLevel level) {
    qoro_check(level <= QoroLogLevelTrace);
    // Default is replaced on the way in, so qoro_log_get_level does not return it.
    qoro_log.log_level = level == QoroLogLevelDefault ? QoroLogLevelInfo : level;
}

QoroLogLevel qoro_log_get_level(void) {
    return qoro_log.log_level;
}

// The name handed out is a string literal that the caller must not free. On an unknown level *str
// is left as it was.
bool qoro_log_level_to_string(QoroLogLevel level, const char** str) {
    for (const LevelDescription& description : QORO_LOG_LEVEL_DESCRIPTIONS) {
        if (description.level == level) {
            *str = description.name;
            return true;
        }
    }
    return false;
}

// The match is exact and case-sensitive, and *level is untouched on failure. "default" yields
// QoroLogLevelDefault; only qoro_log_set_level turns that into Info.
bool qoro_log_level_from_string(const char* str, QoroLogLevel* level) {
    for (const LevelDescription& description : QORO_LOG_LEVEL_DESCRIPTIONS) {
        if (strcmp(description.name, str) == 0) {
            *level = description.level;
            return true;
        }
    }
    return false;
}

void __qoro_log_enter_crash_mode(void) {
    crash_mode = true;
}

}  // extern "C"
