/*
 * Fails on demand, with a volatile operand keeping the assert's comparison at run time.
 */
#include "crash_probes.h"

#include <assert.h>
#include <stdlib.h>

void crash_probe_failed_assert() {
    volatile int one = 1;
    assert(one == 2);
}

void crash_probe_abort() {
    abort();
}
