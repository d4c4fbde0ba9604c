// Random numbers: the exact bytes of the seeded generator, the generator
// switched on only around a fill, and fills from several threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/qoro_log.h"
#include "qoro_hal_random.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "clock.h"
#include "task.h"
#include "trng.h"

using sim::testing::boot_core_scheduler;
using sim::testing::create_task;
using sim::testing::park;
using ::testing::ElementsAreArray;

namespace {

bool done = false;

void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

// Runs `body` in a task after the generator's initialisation.
void in_task(std::function<void()> body) {
    static std::function<void()> stored;
    stored = std::move(body);
    boot_core_scheduler([] {
        create_task("test", 5, [] {
            qoro_hal_random_init();
            stored();
            done = true;
            park();
        });
    });
}

// The stream's bytes from word `first` on, each word in memory order.
std::vector<uint8_t> stream_bytes(uint64_t seed, uint64_t first, size_t count) {
    std::vector<uint8_t> bytes;
    for (uint64_t index = first; bytes.size() < count; ++index) {
        const uint32_t word = sim::soc::trng::stream_word(seed, index);
        for (int shift = 0; shift < 32 && bytes.size() < count; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return bytes;
}

}  // namespace

TEST(HalRandomInit, LogsAtDebugLevelAndGatesTheClockOn) {
    boot_core_scheduler([] {
        create_task("test", 5, [] {
            qoro_log_set_level(QoroLogLevelDebug);
            qoro_hal_random_init();
            done = true;
            park();
        });
    });
    run();
    EXPECT_TRUE(sim::testing::log_contains("[D][RNG] \x1b[0mInitializing RNG\r\n"));
    EXPECT_TRUE(sim::soc::clocks().gate_on(sim::soc::Clocks::GateRegister::M4Reg1, 22));
}

struct FillCase {
    uint32_t length;
    std::vector<uint8_t> bytes;  // of the default seed's stream
    uint64_t words;
};

void PrintTo(const FillCase& fill, std::ostream* out) {
    *out << fill.length << "_bytes";
}

class HalRandomFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(HalRandomFill, TakesWholeWordsAndCopiesOnlyTheBytesAsked) {
    static FillCase param;
    static std::array<uint8_t, 12> buffer;
    static uint64_t switch_ons = 0;
    param = GetParam();
    buffer.fill(0xA5);
    in_task([] {
        qoro_hal_random_fill_buf(buffer.data(), param.length);
        switch_ons = sim::soc::trng::switch_ons();
    });
    run();
    std::vector<uint8_t> expected = param.bytes;
    expected.resize(buffer.size(), 0xA5);
    EXPECT_THAT(buffer, ElementsAreArray(expected));
    EXPECT_EQ(sim::soc::trng::words_read(), param.words);
    EXPECT_EQ(switch_ons, 1u);  // on and off again even for nothing to read
    EXPECT_FALSE(sim::soc::trng::enabled());
    EXPECT_EQ(sim::soc::trng::reads_while_disabled(), 0u);
}

// The default seed's stream starts with the words 0x9E177CF3 and 0x15292E8C.
INSTANTIATE_TEST_SUITE_P(
    HalRandom, HalRandomFill,
    ::testing::Values(FillCase{0, {}, 0}, FillCase{5, {0xF3, 0x7C, 0x17, 0x9E, 0x8C}, 2},
                      FillCase{8, {0xF3, 0x7C, 0x17, 0x9E, 0x8C, 0x2E, 0x29, 0x15}, 2}));

TEST(HalRandomFill, FollowsTheSeedAndContinuesTheStream) {
    constexpr uint64_t kSeed = 42;
    static std::array<uint8_t, 6> first;
    static std::array<uint8_t, 7> second;
    sim::soc::trng::set_seed(kSeed);
    in_task([] {
        qoro_hal_random_fill_buf(first.data(), first.size());
        qoro_hal_random_fill_buf(second.data(), second.size());
    });
    run();
    EXPECT_THAT(first, ElementsAreArray(stream_bytes(kSeed, 0, first.size())));
    EXPECT_THAT(second, ElementsAreArray(stream_bytes(kSeed, 2, second.size())));
}

// A long fill is preempted by a higher-priority thread's fill: the second
// waits for the first, so neither reads from a generator the other has
// switched off, and each gets whole, consecutive words of the stream.
TEST(HalRandomConcurrency, AFillPreemptedByAnotherFillIsNotCutOff) {
    static std::vector<uint8_t> long_fill(128 * 1024);
    static std::array<uint8_t, 8> short_fill;
    static bool long_done = false;
    static bool short_done = false;
    static bool long_was_reading = false;
    boot_core_scheduler([] {
        create_task("long", 5, [] {
            qoro_hal_random_init();
            qoro_hal_random_fill_buf(long_fill.data(), static_cast<uint32_t>(long_fill.size()));
            long_done = true;
            done = short_done;
            park();
        });
        create_task("short", 6, [] {
            vTaskDelay(1);  // lands in the middle of the long fill
            long_was_reading = !long_done && sim::soc::trng::enabled();
            qoro_hal_random_fill_buf(short_fill.data(), short_fill.size());
            short_done = true;
            done = long_done;
            park();
        });
    });
    run();
    ASSERT_TRUE(long_was_reading);
    EXPECT_EQ(sim::soc::trng::reads_while_disabled(), 0u);
    constexpr uint64_t kSeed = sim::soc::trng::kDefaultSeed;
    EXPECT_TRUE(long_fill == stream_bytes(kSeed, 0, long_fill.size()));
    EXPECT_THAT(short_fill,
                ElementsAreArray(stream_bytes(kSeed, long_fill.size() / 4, short_fill.size())));
}
