// The stack's control-flow helpers and its fatal stop.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/logging/CHIPLogging.h"

namespace chip {

// Stops the firmware: the stack's fatal checks end here, in the C library's abort.
[[noreturn]] void chipDie();

}  // namespace chip

// Stores the result first, so that expr runs once although the value is both tested and returned.
// The do-while wrapper makes the macro one statement, which keeps it usable as the body of an if
// with an else.
#define ReturnErrorOnFailure(expr)                \
    do {                                          \
        const CHIP_ERROR __err = (expr);          \
        if (__err != CHIP_NO_ERROR) {             \
            return __err;                         \
        }                                         \
    } while (false)

// The code expression is evaluated just when the check fails.
#define VerifyOrReturnError(expr, code) \
    do {                                \
        if (!(expr)) {                  \
            return (code);              \
        }                               \
    } while (false)

// Same expansion, for functions that return something other than an error.
#define VerifyOrReturnValue(expr, value) VerifyOrReturnError(expr, value)

#define VerifyOrReturn(expr) \
    do {                     \
        if (!(expr)) {       \
            return;          \
        }                    \
    } while (false)

// Needs an exit label in the same function. The error itself is not kept, so assign it inside expr
// if the code after the label needs it. C++ forbids a goto past an initialised variable in the
// same scope, so declare those before the first use.
#define SuccessOrExit(expr)             \
    do {                                \
        if ((expr) != CHIP_NO_ERROR) {  \
            goto exit;                  \
        }                               \
    } while (false)

// The action runs before the jump, typically to set the error that the exit path returns.
#define VerifyOrExit(expr, action) \
    do {                           \
        if (!(expr)) {             \
            action;                \
            goto exit;             \
        }                          \
    } while (false)

// Logs before stopping, since chipDie does not return. Unlike assert, it does not depend on
// NDEBUG.
#define VerifyOrDie(expr)                                                            \
    do {                                                                             \
        if (!(expr)) {                                                               \
            ChipLogError(Support, "VerifyOrDie failure at %s:%d: %s", __FILE__, __LINE__, \
                         #expr);                                                     \
            ::chip::chipDie();                                                       \
        }                                                                            \
    } while (false)

// The log shows the text of the expression, not the error value it gave.
#define SuccessOrDie(expr) VerifyOrDie((expr) == CHIP_NO_ERROR)

#ifndef ArraySize
// Taking the array by reference makes a pointer argument fail to compile instead of giving a wrong
// count.
template <class T, unsigned long N>
constexpr unsigned long ArraySize(T (&)[N]) {
    return N;
}
#endif
