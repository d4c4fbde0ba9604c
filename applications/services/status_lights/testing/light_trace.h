// The status light as the PWM block saw it: the duty writes of the light's
// channels (sim::soc::mcpwm's trace) read back as the firmware's steps, one
// write each of red (channel 0), green (2) and blue (3).
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/clock.h"

namespace light_trace {

struct Step {
    sim::Time at;  // when the red duty was written
    uint16_t red;  // duty counts of the period
    uint16_t green;
    uint16_t blue;
    bool operator==(const Step& other) const {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

// "(red, green, blue) at 12.345 ms", for test messages.
void PrintTo(const Step& step, std::ostream* out);

// The steps written since the trace was last cleared, in order.
std::vector<Step> steps();
void clear();

// The duty counts that a 16-bit value of the firmware gives at the light's period.
uint16_t duty_of(uint16_t value);
// A step of those three values (its time is not compared).
Step step_of(uint16_t red, uint16_t green, uint16_t blue);

// Whether the light shows anything: the three channels drive their pins.
bool lit();

}  // namespace light_trace
