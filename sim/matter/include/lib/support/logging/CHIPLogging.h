// The stack's log macros; every line ends in the platform's LogV.
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace chip {
namespace Logging {

enum LogModule : uint8_t {
    kLogModule_NotSpecified = 0,
    kLogModule_Support,
    kLogModule_Crypto,
    kLogModule_DeviceLayer,
    kLogModule_SystemLayer,
    kLogModule_Inet,
    kLogModule_AppServer,
    kLogModule_Zcl,
    kLogModule_SecureChannel,
    kLogModule_Discovery,
    kLogModule_Max
};

enum LogCategory : uint8_t {
    kLogCategory_None = 0,
    kLogCategory_Error = 1,
    kLogCategory_Progress = 2,
    kLogCategory_Detail = 3,
    kLogCategory_Automation = 4,
};

// The short name of a module as it appears in log lines ("DL", "CR", ...).
const char* GetModuleName(LogModule module);

void Log(LogModule module, LogCategory category, const char* fmt, ...)
    __attribute__((format(__printf__, 3, 4)));
void LogV(LogModule module, LogCategory category, const char* fmt, va_list args);

namespace Platform {
// The platform's sink of every log line.
void LogV(const char* module, uint8_t category, const char* fmt, va_list args);
}  // namespace Platform

}  // namespace Logging
}  // namespace chip

#define ChipLogError(MOD, MSG, ...)                                                  \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD,                          \
                         ::chip::Logging::kLogCategory_Error, MSG, ##__VA_ARGS__)
#define ChipLogProgress(MOD, MSG, ...)                                               \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD,                          \
                         ::chip::Logging::kLogCategory_Progress, MSG, ##__VA_ARGS__)
#define ChipLogDetail(MOD, MSG, ...)                                                 \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD,                          \
                         ::chip::Logging::kLogCategory_Detail, MSG, ##__VA_ARGS__)

#define ChipLogFormatX64 "0x%08lX%08lX"
#define ChipLogValueX64(aValue) \
    static_cast<unsigned long>((aValue) >> 32), static_cast<unsigned long>((aValue) & 0xFFFFFFFF)
