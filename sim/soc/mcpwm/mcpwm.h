// The motor-control PWM's model: per channel the base timer's period, the
// duty value and whether the timer runs; the light's duty values as a trace
// in board time.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/clock.h"

namespace sim::soc::mcpwm {

constexpr int kChannels = 4;

// One write of a channel's duty register, repeated values included, so a
// periodic re-apply of the same colour shows as well as a change.
struct DutyWrite {
    Time time;
    uint8_t channel;
    uint16_t duty;  // counts of the period that the output is active
};

// Of the base timer the channel runs on (timer 0 for all when the common
// register says so).
uint16_t period(int channel);
bool running(int channel);  // started and not held in counter reset
// Output frequency: core clock / pre-scale / period; 0 without a period.
uint32_t frequency_hz(int channel);

uint16_t duty(int channel);
bool active_high();  // the high-side outputs' polarity, common to all channels

// The board's light: red on HP pin 7 (channel 0), green on HP 11 (channel
// 2), blue on HP 15 (channel 3); channel 1 drives no pin.
// The multiplexer value of the channel's light pin, -1 for channel 1.
int light_pin_function(int channel);
// The light shows the channel: its timer runs and its pin is an output on
// the PWM function (10).
bool drives_light(int channel);

const std::vector<DutyWrite>& duty_trace();
void clear_duty_trace();

}  // namespace sim::soc::mcpwm
