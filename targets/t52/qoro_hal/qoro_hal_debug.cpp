/*
 * Defines the debug hook as an empty function, so calling it changes no state.
 */
#include "qoro_hal_debug.h"

void qoro_hal_debug_enable(void) {}
