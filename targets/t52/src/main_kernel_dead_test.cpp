// A scheduler that returns to main is a crash. The firmware's own tables are
// replaced by one service that ends the scheduler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "applications.h"
#include "sim/board.h"
#include "sim_startup.h"
#include "task.h"
#include "uart.h"

extern "C" int qoro_fw_main(void);

namespace {

int32_t end_the_scheduler(void*) {
    vTaskEndScheduler();
    return 0;
}

constexpr std::array<OndrelInternalApplication, 1> services = {
    {{end_the_scheduler, "Ender", "ender", 1024}}};

}  // namespace

extern "C" {
const OndrelInternalApplication* const ONDREL_SERVICES = services.data();
const size_t ONDREL_SERVICES_COUNT = services.size();
const OndrelInternalOnStartHook* const ONDREL_ON_SYSTEM_START = nullptr;
const size_t ONDREL_ON_SYSTEM_START_COUNT = 0;
}

TEST(Boot, ASchedulerThatReturnsIsTheKernelIsDeadCrash) {
    sim::Board::get().power_on([] { sim_startup_run(qoro_fw_main); });
    sim::Board::get().run_until([] { return sim::Board::get().halted(); }, 10 * sim::kSecond);
    ASSERT_TRUE(sim::Board::get().halted());
    EXPECT_THAT(sim::soc::log_port_text(), ::testing::HasSubstr("] Kernel is Dead"));
}
