/*
 * Passes log messages to the platform's logger with a short module name added. Log collects its
 * variable arguments and goes through LogV.
 */
#include "lib/support/logging/CHIPLogging.h"

namespace chip {
namespace Logging {
namespace {

constexpr const char* kModuleNames[kLogModule_Max] = {
    "-", "SPT", "CR", "DL", "SYS", "IN", "SVR", "ZCL", "SC", "DIS",
};

}  // namespace

// Values from kLogModule_Max upwards get "-" instead of reading past the table.
const char* GetModuleName(LogModule module) {
    return module < kLogModule_Max ? kModuleNames[module] : "-";
}

void LogV(LogModule module, LogCategory category, const char* fmt, va_list args) {
    Platform::LogV(GetModuleName(module), category, fmt, args);
}

void Log(LogModule module, LogCategory category, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    LogV(module, category, fmt, args);
    va_end(args);
}

}  // namespace Logging
}  // namespace chip
