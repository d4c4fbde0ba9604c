#include <stdlib.h>

#include "qoro/core/qoro_check.h"

// Every library path that gives up ends in the ordinary crash report.
extern "C" void abort(void) {
    qoro_crash("AbortHandler");
}
