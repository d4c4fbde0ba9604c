// The quadrature encoder interface's model: a knob turned by tests, one
// count of the position counter per detent, and the velocity windows whose
// ends pace the firmware's position reports.
#pragma once

#include <cstdint>

#include "sim/clock.h"

namespace sim::soc::qei {

// Turns the knob by `steps` detents (negative: backwards). The first detent
// comes `pace` from now, then one every `pace`; a pace of 0 moves them all
// at once, at the next point where the board runs.
void turn(int32_t steps, Time pace = 0);

uint32_t position();  // the position counter
bool counting_up();   // direction of the last detent
bool velocity_counter_running();
// The velocity window: the delta-time register's value in microseconds.
Time velocity_window();
uint32_t interrupt_status();  // raw events, masked or not
uint32_t interrupt_mask();    // 1 = masked

}  // namespace sim::soc::qei
