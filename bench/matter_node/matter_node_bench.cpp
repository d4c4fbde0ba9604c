// The Matter node in board time: SwitchState round trips (the peer's On or
// Off to the node's echo), Commission to PairingCodes, and the heap free
// once BackendReady has come with every service up.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "intercom_test_harness.h"
#include "matter_intercom_frame.h"
#include "matter_node_harness.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/memmgr.h"
#include "sim/board.h"

namespace {

constexpr int kRoundTrips = 200;
constexpr double kFrameMs = 0.910;  // one 1024-byte frame on the line
constexpr double kTargetMs = 3.0;
constexpr double kHeapTotal = 205348;
constexpr double kHeapTarget = 0.25;

void fail(const char* what) {
    std::fprintf(stderr, "matter_node_bench: %s\n%s\n", what, intercom_test::log().c_str());
    std::exit(1);
}

struct Figures {
    double mean_ms = 0;
    double worst_ms = 0;
};

// Board time from each request to the `count`-th new frame.
template <typename Send>
Figures round_trips(matter_test::MatterNode& node, int times, Send send) {
    Figures figures;
    double total = 0;
    for (int i = 0; i < times; ++i) {
        const size_t before = node.channel().frames().size();
        const sim::Time start = sim::Board::get().now();
        send(i);
        if (!node.run_until_frames(before + 1, sim::kSecond)) {
            fail("no answer came");
        }
        const double ms = static_cast<double>(sim::Board::get().now() - start) / sim::kMillisecond;
        total += ms;
        figures.worst_ms = ms > figures.worst_ms ? ms : figures.worst_ms;
    }
    figures.mean_ms = total / times;
    return figures;
}

void report(const char* what, const Figures& figures) {
    std::printf("  %s: mean %.3f ms, worst %.3f ms (two frames %.3f ms, target < %.1f ms): %s\n",
                what, figures.mean_ms, figures.worst_ms, 2 * kFrameMs, kTargetMs,
                figures.worst_ms < kTargetMs ? "met" : "MISSED");
}

}  // namespace

int main() {
    matter_test::MatterNode node;
    if (!node.start()) {
        fail("the node did not start");
    }
    size_t heap_free = 0;
    if (!node.jobs().run(
            [&] {
                // Debug lines on the slow log port would be measured, not the node.
                qoro_log_set_level(QoroLogLevelInfo);
                heap_free = memmgr_get_free_heap();
            },
            sim::kSecond)) {
        fail("the heap could not be read");
    }
    const auto host_start = std::chrono::steady_clock::now();
    const Figures switching = round_trips(node, kRoundTrips, [&](int i) {
        node.channel().send_switch_state(i % 2 == 0 ? MatterSwitchStateOn : MatterSwitchStateOff);
    });
    const Figures commission =
        round_trips(node, kRoundTrips / 4, [&](int) { node.channel().send_commission(); });
    const double host_ms = std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - host_start)
                               .count();
    std::printf("matter_node_bench: %d SwitchState and %d Commission round trips\n", kRoundTrips,
                kRoundTrips / 4);
    report("SwitchState to its echo", switching);
    report("Commission to PairingCodes", commission);
    std::printf("  heap free after BackendReady: %zu bytes, %.1f %% of %.0f (target >= %.0f %%): %s\n",
                heap_free, 100.0 * heap_free / kHeapTotal, kHeapTotal, 100 * kHeapTarget,
                heap_free >= kHeapTarget * kHeapTotal ? "met" : "MISSED");
    std::printf("  host: %.1f ms for all round trips\n", host_ms);
    return 0;
}
