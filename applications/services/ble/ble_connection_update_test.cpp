// The connection upgrade on an event loop in board time, against recording
// processor calls whose answers (PHY and data length events) come back on
// the same loop a little later, as the worker's handlers deliver them.
#include "ble_connection_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_kernel.h"
#include "sim/testing/core_support.h"
#include "testing/ble_radio_fake.h"

using ble_testing::radio;
using sim::testing::log_contains;

namespace {

const uint8_t kPeer[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
// Far shorter than the 500 ms between passes, so an answer is in place before the next pass
// compares the bits.
constexpr uint32_t kAnswerMs = 40;
// Longer than the slowest upgrade, which ends at 4500 ms, so a second completion or a stray extra
// pass would still be seen.
constexpr uint32_t kWatchMs = 8000;
// Passes run when the loop applies the timer; board time moves a little per call.
constexpr uint32_t kSlackMs = 5;

// State of the upgrade under test, kept in one place so that callbacks without captures can reach
// it. done_after gets one entry per completion, so its size shows whether the callback ran once,
// twice or not at all.
struct Link {
    QoroEventLoop* loop = nullptr;
    BleConnectionContext* context = nullptr;
    uint32_t started = 0;
    std::vector<uint32_t> done_after;  // ms from the start
};

Link& link() {
    static Link instance;
    return instance;
}

// Something the processor reports `ms` from now, on the loop.
void later(uint32_t ms, std::function<void()> action) {
    static std::vector<std::function<void()>> actions;
    actions.push_back(std::move(action));
    QoroEventLoopTimer* timer = qoro_event_loop_timer_alloc(
        link().loop,
        [](void* index) { actions[reinterpret_cast<uintptr_t>(index)](); },
        QoroEventLoopTimerTypeOnce, reinterpret_cast<void*>(uintptr_t(actions.size() - 1)));
    qoro_event_loop_timer_start(timer, ms);
}

// Makes each setphy call bring a PHY event 40 ms later. Without this hook the request is accepted
// but never answered.
void answer_phy_with(uint8_t tx_phy) {
    radio().on_call["setphy"] = [tx_phy] {
        later(kAnswerMs, [tx_phy] { ble_connection_set_phy(link().context, tx_phy, tx_phy); });
    };
}

void answer_data_length() {
    radio().on_call["set_data_len"] = [] {
        later(kAnswerMs, [] {
            BleConnectionDataLength length = {251, 2120, 251, 2120};
            ble_connection_set_data_length(link().context, &length);
        });
    };
}

void on_done(void*) {
    link().done_after.push_back(qoro_get_tick() - link().started);
}

// Features as the remote features event leaves them: bit 5 data length
// extension, bit 8 (byte 1, bit 0) LE 2M.
std::vector<uint8_t> features(bool two_m, bool dle) {
    std::vector<uint8_t> bytes(8, 0);
    bytes[0] = dle ? 0x20 : 0;
    bytes[1] = two_m ? 0x01 : 0;
    return bytes;
}

void in_board(std::function<void()> body) {
    static bool done = false;
    static std::function<void()> stored;
    // Kept in a static, since the lambda given to boot_threads captures nothing.
    stored = std::move(body);
    sim::testing::boot_threads([] {
        stored();
        done = true;
    });
    // Wide enough for a body that runs several upgrades: the three refusal cases take 8 s each, 24
    // s of board time in all.
    sim::testing::run_to(done, 120 * sim::kSecond);
}

// One upgrade on a fresh loop of the board's thread: `setup` before the
// start, `during` on the loop right after it.
void upgrade(const std::function<void()>& setup, const std::function<void()>& during = {}) {
    // Both resets come before the setup, which installs answers and failures in the fake radio and
    // sets features on the new peer.
    radio() = {};
    link() = {};
    link().loop = qoro_event_loop_alloc();
    link().context = ble_connection_alloc(BleDeviceAddressTypeOrigin, kPeer);
    setup();
    // Armed before the start, so the loop ends by itself even if the upgrade never reports
    // completion.
    later(kWatchMs, [] { qoro_event_loop_stop(link().loop); });
    link().started = qoro_get_tick();
    ble_connection_start_update_parameters(link().context, link().loop, on_done, nullptr);
    if (during) {
        // The first pass has already run inside the start call by now; the later ones need the
        // loop, which is not running yet.
        during();
    }
    qoro_event_loop_run(link().loop);
}

void run_upgrade(std::function<void()> setup, std::function<void()> during = {}) {
    static std::function<void()> stored_setup;
    static std::function<void()> stored_during;
    stored_setup = std::move(setup);
    stored_during = std::move(during);
    in_board([] { upgrade(stored_setup, stored_during); });
}

// Names of the calls in the order they were sent, so a comparison checks both the sequence and the
// absence of extra calls.
std::vector<std::string> commands() {
    std::vector<std::string> sent;
    for (const auto& call : radio().calls) {
        sent.push_back(call.name);
    }
    return sent;
}

void set_features(bool two_m, bool dle) {
    std::vector<uint8_t> bytes = features(two_m, dle);
    ble_device_base_set_features(ble_connection_get_peer(link().context), bytes.data());
}

// Pass 1 at 0 ms sends setphy, answered at 40; pass 2 at 500 sends set_data_len, answered at 540;
// pass 3 at 1000 sets dle_done, and all three bits then match.
TEST(BleConnectionUpdate, BothFeaturesAnsweredPromptlyEndInTheThirdPass) {
    run_upgrade([] {
        set_features(true, true);
        answer_phy_with(2);
        answer_data_length();
    });
    ASSERT_EQ(link().done_after.size(), 1u);
    EXPECT_NEAR(link().done_after[0], 1000u, kSlackMs);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"setphy", "set_data_len", "set_wo_resp_notify_buf_info"}));
    const auto& phy = *radio().last("setphy");
    EXPECT_EQ(phy.bytes, std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(phy.args, (std::vector<int>{2, 2, 0}));
    EXPECT_EQ(radio().last("set_data_len")->args, (std::vector<int>{251, 0x4290}));
    EXPECT_EQ(radio().last("set_wo_resp_notify_buf_info")->args, (std::vector<int>{1, 10}));
    EXPECT_EQ(link().context->current_status.value, 0x07);
    EXPECT_TRUE(log_contains("PHY set done"));
    EXPECT_TRUE(log_contains("Length set done"));
    EXPECT_FALSE(log_contains("Max retry count exceeded"));
}

TEST(BleConnectionUpdate, APeerWithNeitherFeatureOnlyGetsTheBuffers) {
    run_upgrade([] { set_features(false, false); });
    ASSERT_EQ(link().done_after.size(), 1u);
    // The two skipped steps still take a pass each, so the buffers are reached no sooner than with
    // a capable peer.
    EXPECT_NEAR(link().done_after[0], 1000u, kSlackMs);
    EXPECT_EQ(commands(), (std::vector<std::string>{"set_wo_resp_notify_buf_info"}));
    EXPECT_TRUE(log_contains("2MPhy not supported, skip"));
    EXPECT_TRUE(log_contains(
        "Buffer configuration done for notify and set_att cmds buf mode = 1 , max buff count =10"));
}

// Features that arrive after the start are not expected; a PHY or data
// length change by the central then sets a bit nobody waits for.
TEST(BleConnectionUpdate, LateFeaturesAndACentralsPhyChangeEndByThePassLimit) {
    run_upgrade([] {},
                [] {
                    // The expected status was fixed at 0 ms with dle_done alone. From 100 ms on
                    // the steps see both features, so pass 2 sends a length request that nobody
                    // answers.
                    later(100, [] { set_features(true, true); });
                    // Sets the PHY bit, which was not expected, so the current status can no
                    // longer equal the expected one.
                    later(200, [] { ble_connection_set_phy(link().context, 2, 2); });
                });
    ASSERT_EQ(link().done_after.size(), 1u);
    EXPECT_NEAR(link().done_after[0], 4500u, kSlackMs);
    EXPECT_TRUE(log_contains("Max retry count exceeded"));
    // Pass 3 sets the buffers; passes 6 and 9 find dle_done already set and skip the call.
    EXPECT_EQ(radio().named("set_wo_resp_notify_buf_info").size(), 1u);
}

// The feature flags are chosen so that the steps before the refused one are skipped without a
// call, and those after it are never reached.
struct Refusal {
    const char* call;
    const char* warning;
    bool two_m, dle;
    size_t attempts;  // the passes before it are skips of missing features
};

TEST(BleConnectionUpdate, ARefusedCommandIsRetriedEachPassUntilTheLimit) {
    // A refused step is repeated in every remaining pass: setphy in passes 1 to 10, set_data_len
    // in 2 to 10 and the buffers in 3 to 10, hence 10, 9 and 8 attempts. The status -2 is logged
    // as unsigned 32-bit hex, fffffffe.
    const Refusal cases[] = {
        {"setphy", "Failed to set phy, error code : 0xfffffffe", true, false, 10},
        {"set_data_len", "\n Set data length cmd failed with error code = fffffffe \n", false,
         true, 9},
        {"set_wo_resp_notify_buf_info",
         "Failed to set the buffer configuration mode, error: 0xfffffffe", false, false, 8},
    };
    in_board([&cases] {
        for (const Refusal& refusal : cases) {
            SCOPED_TRACE(refusal.call);
            upgrade([&refusal] {
                set_features(refusal.two_m, refusal.dle);
                radio().fail(refusal.call, -2, 100);
            });
            ASSERT_EQ(link().done_after.size(), 1u);
            EXPECT_NEAR(link().done_after[0], 4500u, kSlackMs);
            EXPECT_EQ(radio().named(refusal.call).size(), refusal.attempts);
            EXPECT_TRUE(log_contains(refusal.warning));
        }
    });
    EXPECT_TRUE(log_contains("Max retry count exceeded"));
}

TEST(BleConnectionUpdate, APhyUpdateTo1MLeaves2MUndone) {
    run_upgrade([] {
        set_features(true, false);
        // An answer of 1 sets phy_le_1m and leaves phy_le_2m clear, so the event arrives but the
        // expected 2M bit never does.
        answer_phy_with(1);
    });
    ASSERT_EQ(link().done_after.size(), 1u);
    EXPECT_NEAR(link().done_after[0], 4500u, kSlackMs);
    EXPECT_EQ(link().context->current_status.phy_2m_update_done, 0);
    // Asked again each time the sequence wraps round: passes 1, 4, 7 and 10.
    EXPECT_EQ(radio().named("setphy").size(), 4u);
}

// Tries a second start during the upgrade and a third at 2000 ms, well after completion at about
// 1000. Both are ignored, because update_started is not cleared at the end.
TEST(BleConnectionUpdate, RunsOncePerConnection) {
    run_upgrade([] { set_features(false, false); },
                [] {
                    ble_connection_start_update_parameters(link().context, link().loop, on_done,
                                                           nullptr);
                    later(2000, [] {
                        ble_connection_start_update_parameters(link().context, link().loop,
                                                               on_done, nullptr);
                    });
                });
    EXPECT_EQ(link().done_after.size(), 1u);
    EXPECT_EQ(radio().named("set_wo_resp_notify_buf_info").size(), 1u);
}

// Freed at 700 ms, between pass 2 and pass 3, so the pending timer must be stopped or pass 3 would
// run on freed memory. No answers are installed, so no later event reaches the context either.
TEST(BleConnectionUpdate, FreedDuringTheUpgradeReportsNothing) {
    run_upgrade([] { set_features(true, true); },
                [] {
                    later(700, [] {
                        ble_connection_free(link().context);
                        link().context = nullptr;
                    });
                });
    EXPECT_TRUE(link().done_after.empty());
    EXPECT_EQ(radio().calls.size(), 2u);  // setphy, then set_data_len at 500 ms
}

}  // namespace
