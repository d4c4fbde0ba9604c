// Test support for the kernel stand-in without the core runtime: the
// kernel's application hooks (idle and timer task memory, assertions, tick).
#pragma once

#include <string>

#include "sim/testing/board_support.h"

namespace sim::testing {

// The kernel assertion that halted the board, if any.
struct KernelAssertion {
    bool fired = false;
    std::string file;
    int line = 0;
};
const KernelAssertion& kernel_assertion();

}  // namespace sim::testing
