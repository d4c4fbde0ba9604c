/*
 * Builds a key from several texts, finds its value in the same argument list and hands both to the
 * callback.
 */
#include "toolbox/property.h"

#include <stdarg.h>

#include "qoro/core/qoro_check.h"

extern "C" void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts,
                                   ...) {
    qoro_check(ctx);
    va_list args;
    va_start(args, nparts);
    qoro_string_reset(ctx->key);
    for (unsigned int part = 0; part < nparts; part++) {
        if (part > 0) {
            qoro_string_push_back(ctx->key, ctx->sep);
        }
        qoro_string_cat_str(ctx->key, va_arg(args, const char*));
    }
    const char* value = nullptr;
    // Reading resumes right after the key parts, so too small an `nparts` would make a key text
    // the value.
    if (fmt) {
        qoro_string_vprintf(ctx->value, fmt, args);
        value = qoro_string_get_cstr(ctx->value);
    } else {
        value = va_arg(args, const char*);
    }
    va_end(args);
    // The key points into `ctx->key`, which the next call rewrites; a receiver that keeps it must
    // copy it.
    ctx->out(qoro_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}
