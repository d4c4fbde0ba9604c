// The toolbox's fatal checks, on the board with the real cycle counter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "qoro/core/qoro_string.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "toolbox/hex.h"
#include "toolbox/precise_timer.h"
#include "toolbox/property.h"

namespace {

// A misuse has to be a plain function pointer, so the lambdas in the list below cannot capture
// anything.
struct Misuse {
    const char* name;
    void (*body)();
};

class ToolboxMisuse : public ::testing::TestWithParam<Misuse> {};

// Sets the firmware's clock variable and the simulated core to the same rate.
void at_180_mhz() {
    SystemCoreClock = 180000000u;
    sim::cpu::set_core_clock_hz(SystemCoreClock);
}

}  // namespace

TEST_P(ToolboxMisuse, IsAFatalCheck) {
    static void (*body)() = nullptr;
    // Assigned apart from the declaration because a static's initialiser runs only once per
    // process, while each parameter brings its own body. The lambda below can read a static
    // without a capture.
    body = GetParam().body;
    sim::testing::boot_threads([] { body(); });
    // The wait ends at the halt or after 10 simulated seconds; the log text then decides the
    // result.
    sim::Board::get().run_until([] { return sim::Board::get().halted(); }, 10 * sim::kSecond);
    EXPECT_THAT(sim::testing::log_text(), ::testing::HasSubstr("[test] qoro_check failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolboxMisuse,
    ::testing::Values(
        Misuse{"nibble_without_output", [] { hex_char_to_hex_nibble('a', nullptr); }},
        Misuse{"byte_without_output", [] { hex_char_to_uint8('a', 'b', nullptr); }},
        Misuse{"bytes_without_string",
               [] {
                   uint8_t bytes[2];
                   hex_string_to_bytes(nullptr, bytes, 2, nullptr);
               }},
        Misuse{"property_without_context", [] { property_value_out(nullptr, "%d", 0, 1); }},
        Misuse{"timer_beyond_the_counter",
               [] {
                   at_180_mhz();
                   // 23860929 is 4294967295 / 180 rounded down, and it is the first timeout
                   // refused at 180 MHz. The test below shows that one less is accepted.
                   precise_timer_create(23860929);
               }},
        Misuse{"wait_without_condition",
               [] { precise_timer_wait_for(precise_timer_create(10), nullptr, nullptr); }}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

TEST(ToolboxTimer, TheLargestTimeoutAt180MHzIsAccepted) {
    static bool created = false;
    sim::testing::boot_threads([] {
        at_180_mhz();
        precise_timer_create(23860928);
        created = true;
    });
    // The flag is set only after the create call returns, so reaching it proves the check passed.
    ASSERT_TRUE(sim::Board::get().run_until([] { return created; }, sim::kSecond));
    EXPECT_FALSE(sim::Board::get().halted());
}
