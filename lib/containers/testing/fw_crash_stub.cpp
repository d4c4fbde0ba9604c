// Stand-ins of the firmware's fatal paths for pure-logic tests that do not
// link the core runtime: each prints its message and ends the process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qoro/core/qoro_check.h"

const void* volatile __qoro_check_message;
uint32_t __qoro_check_registers[13];

namespace {

[[noreturn]] void stub_crash(const char* message) {
    std::fprintf(stderr, "[CRASH stub] %s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

extern "C" {

void __qoro_crash_implementation(void) {
    const void* message = __qoro_check_message;
    if (message == QORO_CHECK_MESSAGE_FATAL_ERROR) {
        stub_crash("Fatal Error");
    } else if (message == QORO_CHECK_MESSAGE_ASSERT) {
        stub_crash("qoro_assert failed");
    } else if (message == QORO_CHECK_MESSAGE_CHECK) {
        stub_crash("qoro_check failed");
    }
    stub_crash(static_cast<const char*>(message));
}

void __assert_func(const char* file, int line, const char* func, const char* e) {
    std::fprintf(stderr, "%s:%d %s: ", file, line, func);
    stub_crash(e);
}

void qoro_fw_abort(void) {
    stub_crash("AbortHandler");
}

}  // extern "C"
