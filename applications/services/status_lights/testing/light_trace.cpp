/*
 * Groups the simulated PWM's duty writes into colour steps and converts 16-bit values to the same
 * duty counts, so tests can compare the two. The trace is shared simulator state, and steps()
 * rereads it from the start on each call.
 */
#include "light_trace.h"

#include <cstdio>
#include <cstdlib>

#include "mcpwm.h"

namespace light_trace {
namespace {

constexpr uint8_t kRed = 0;
constexpr uint8_t kGreen = 2;
constexpr uint8_t kBlue = 3;

}  // namespace

std::vector<Step> steps() {
    std::vector<Step> result;
    Step current{};
    int next = 0;  // 0: red, 1: green, 2: blue
    for (const sim::soc::mcpwm::DutyWrite& write : sim::soc::mcpwm::duty_trace()) {
        // Red opens a step from any state, so an unfinished step before it is dropped; green or
        // blue out of turn aborts.
        if (write.channel == kRed) {
            current = Step{write.time, write.duty, 0, 0};
            next = 1;
        } else if (write.channel == kGreen && next == 1) {
            current.green = write.duty;
            next = 2;
        } else if (write.channel == kBlue && next == 2) {
            current.blue = write.duty;
            result.push_back(current);
            next = 0;
        } else {
            std::fprintf(stderr, "light trace: write of channel %u out of order\n",
                         static_cast<unsigned>(write.channel));
            std::abort();
        }
    }
    return result;
}

void PrintTo(const Step& step, std::ostream* out) {
    *out << "(" << step.red << ", " << step.green << ", " << step.blue << ") at "
         << static_cast<double>(step.at) / static_cast<double>(sim::kMillisecond) << " ms";
}

void clear() {
    sim::soc::mcpwm::clear_duty_trace();
}

// The product is taken in 32 bits; 65535 gives one count less than the period, for periods of 1 to
// 65536.
uint16_t duty_of(uint16_t value) {
    return static_cast<uint16_t>((static_cast<uint32_t>(value) * sim::soc::mcpwm::period(kRed)) >>
                                 16);
}

Step step_of(uint16_t red, uint16_t green, uint16_t blue) {
    return Step{0, duty_of(red), duty_of(green), duty_of(blue)};
}

bool lit() {
    return sim::soc::mcpwm::drives_light(kRed) && sim::soc::mcpwm::drives_light(kGreen) &&
           sim::soc::mcpwm::drives_light(kBlue);
}

}  // namespace light_trace
