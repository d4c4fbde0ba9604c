/*
 * Fatal checks. Every programming error ends in the crash routine, which
 * prints the crash report and halts; checks are always compiled in.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A message text, or one of the codes below. */
extern const void* volatile __qoro_check_message;
/* r0 to r11, then lr, of the failing code. */
extern uint32_t __qoro_check_registers[13];

#define QORO_CHECK_MESSAGE_FATAL_ERROR ((const void*)0)
#define QORO_CHECK_MESSAGE_ASSERT ((const void*)1)
#define QORO_CHECK_MESSAGE_CHECK ((const void*)2)

__attribute__((noreturn)) void __qoro_crash_implementation(void);

#ifdef __cplusplus
}
#endif

#define __qoro_crash_with(message)        \
    do {                                  \
        __qoro_check_message = (message); \
        __qoro_crash_implementation();    \
    } while (0)

#define qoro_check(condition)                            \
    do {                                                 \
        if (!(condition)) {                              \
            __qoro_crash_with(QORO_CHECK_MESSAGE_CHECK); \
        }                                                \
    } while (0)

#define qoro_assert(condition)                            \
    do {                                                  \
        if (!(condition)) {                               \
            __qoro_crash_with(QORO_CHECK_MESSAGE_ASSERT); \
        }                                                 \
    } while (0)

#ifdef __cplusplus
/* qoro_crash(text) or qoro_crash(): without a text the report says "Fatal Error". */
constexpr const void* __qoro_crash_text(const char* text = nullptr) {
    return text;
}
#define qoro_crash(...) __qoro_crash_with(__qoro_crash_text(__VA_ARGS__))
#else
#define qoro_crash(text) __qoro_crash_with((const void*)(text))
#endif
