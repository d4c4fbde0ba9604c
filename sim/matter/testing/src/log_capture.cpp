/*
 * Supplies the stack's LogV for tests: each message is formatted, appended to one shared list and
 * echoed to stderr. The query functions search that list, which grows until a test clears it.
 */
#include "sim/matter/log_capture.h"

#include <stdarg.h>
#include <stdio.h>

#include "lib/support/logging/CHIPLogging.h"

namespace sim::matter {
namespace {

// Built on first use, so a line logged during static initialisation already has its list.
std::vector<LoggedLine>& lines() {
    static std::vector<LoggedLine> captured;
    return captured;
}

}  // namespace

const std::vector<LoggedLine>& logged_lines() { return lines(); }

bool logged(const std::string& text, int category) {
    for (const LoggedLine& line : lines()) {
        if (line.text.find(text) != std::string::npos &&
            (category < 0 || line.category == category)) {
            return true;
        }
    }
    return false;
}

void clear_logged_lines() { lines().clear(); }

}  // namespace sim::matter

namespace chip::Logging::Platform {

void LogV(const char* module, uint8_t category, const char* fmt, va_list args) {
    char text[512];
    // Text beyond 511 characters is cut, so a search cannot find what came after.
    vsnprintf(text, sizeof(text), fmt, args);
    sim::matter::lines().push_back({module, category, text});
    fprintf(stderr, "[matter %s %u] %s\n", module, category, text);
}

}  // namespace chip::Logging::Platform
