#include "crash_handler.h"

#include <stdlib.h>

#include "qoro/core/qoro_check.h"

// The board never reboots on a crash: the routine always halts.
bool qoro_crash_handler(bool) { return false; }

// Every library path that gives up ends in the ordinary crash report. Kept
// beside the crash hook rather than with main, so that code linked without
// main (the unit tests) still finds it.
extern "C" void abort(void) { qoro_crash("AbortHandler"); }
