// The sink of all Matter log output: the system log, tag "Matter".
#include <stdarg.h>
#include <stdint.h>

#include "lib/support/logging/CHIPLogging.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_string.h"

namespace chip {
namespace Logging {
namespace Platform {
namespace {

QoroLogLevel LevelOf(uint8_t category) {
    switch (category) {
        case kLogCategory_Error:
            return QoroLogLevelError;
        case kLogCategory_Detail:
            return QoroLogLevelDebug;
        default:
            return QoroLogLevelInfo;
    }
}

}  // namespace

void LogV(const char* module, uint8_t category, const char* fmt, va_list args) {
    // The backspace takes back the space that ends the line's header.
    QoroString* text = qoro_string_alloc();
    qoro_string_printf(text, "\x08[%s] ", module != nullptr ? module : "");
    qoro_string_cat_vprintf(text, fmt, args);
    // The finished text is an argument: a '%' in it is not read again.
    qoro_log_print_format(LevelOf(category), "Matter", "%s", qoro_string_get_cstr(text));
    qoro_string_free(text);
}

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
