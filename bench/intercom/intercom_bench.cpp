// Bulk transfer through the intercom link in board time: the firmware's
// `main` on the board, a thread of its own sending (or receiving) as fast as
// the link allows, the peer on the line. Reports frames per board second
// against the line's limit, 11,250,000 / (1024 x 10) = 1098.6 frames/s per
// direction, and host microseconds per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "intercom_test_harness.h"
#include "peer_board.h"
#include "peer_link.h"
#include "sim/board.h"

namespace {

constexpr double kLineLimit = 11250000.0 / (1024 * 10);  // frames per second, one direction
// At the line limit, 500 frames take 500 / 1098.6 = 0.46 s of board time, far inside the 10 s that
// run_batch allows.
constexpr size_t kBatchFrames = 500;

// Shared by the firmware thread, the two receive callbacks and the benchmark loop. The sent totals
// run on for the whole process, while the received counts restart at zero with each batch.
struct Bench {
    // Null until boot_once has run, so it also serves as the "already booted" flag. It is never
    // deleted, because the board keeps using it across all three benchmarks.
    peer::BoardPeer* other_side = nullptr;
    // Firmware to peer: the test thread sends `to_send` more frames.
    size_t to_send = 0;
    // Equal to `to_send` whenever the firmware thread has nothing left to send.
    size_t firmware_sent = 0;
    size_t peer_received = 0;
    // Stale from the previous batch until the first frame of a new one arrives, so read them only
    // together with the received count.
    sim::Time peer_first = 0, peer_last = 0;
    // Peer to firmware.
    size_t firmware_received = 0;
    sim::Time firmware_first = 0, firmware_last = 0;
};

Bench bench;

// The first frame is recognised by a count of zero, so clearing the count in run_batch is all it
// takes to restart both stamps.
void count_received(const void*, size_t, void*) {
    const sim::Time now = sim::Board::get().now();
    if (bench.firmware_received++ == 0) {
        bench.firmware_first = now;
    }
    bench.firmware_last = now;
}

void boot_once() {
    if (bench.other_side != nullptr) {
        return;
    }
    bench.other_side = new peer::BoardPeer();
    peer::Link& link = bench.other_side->link();
    // The handler is in place before link.start(), and it stamps arrivals the same way as
    // count_received does for the other direction.
    link.open_channel(IntercomChannelIdDebug, [](const uint8_t*, size_t) {
        const sim::Time now = sim::Board::get().now();
        if (bench.peer_received++ == 0) {
            bench.peer_first = now;
        }
        bench.peer_last = now;
    });
    intercom_test::boot_firmware([] {
        IntercomChannel* channel = intercom_channel_open(
            intercom_test::intercom(), IntercomChannelIdDebug, count_received, nullptr);
        static std::vector<uint8_t> frame(INTERCOM_FRAME_DATA_SIZE, 0x55);
        for (;;) {
            // Sleeping between checks lets board time move on while no batch is due. A batch may
            // start about 1 ms late, but that does not touch the rate, which runs from the first
            // arrival.
            while (bench.firmware_sent == bench.to_send) {
                qoro_delay_ms(1);
            }
            while (bench.firmware_sent < bench.to_send) {
                intercom_tx(channel, frame.data(), frame.size(), QoroWaitForever);
                ++bench.firmware_sent;
            }
        }
    });
    link.start();
    // Both conditions matter: the link must be up and the firmware must have its channel ready
    // before a batch counts on delivery. Without them no figure would mean anything, so a timeout
    // aborts.
    if (!bench.other_side->run_until(
            [&link] {
                return link.state() == peer::LinkState::Up &&
                       link.firmware_ready(IntercomChannelIdDebug);
            },
            3 * sim::kSecond)) {
        std::fprintf(stderr, "intercom_bench: the link did not come up\n");
        std::abort();
    }
}

// One batch each way as asked, run until both arrived; the rate of a
// direction is its frames' arrival intervals over board time.
struct Batch {
    double to_peer_rate = 0;
    double to_firmware_rate = 0;
    double host_seconds = 0;
};

// N frames span N - 1 intervals: 500 frames whose first and last arrivals lie 0.4542 s apart give
// 499 / 0.4542 = 1098.6 frames/s. Fewer than two frames have no interval, so an idle direction
// yields 0 instead of a division by zero.
double rate_of(size_t frames, sim::Time first, sim::Time last) {
    return frames > 1
               ? static_cast<double>(frames - 1) * sim::kSecond / static_cast<double>(last - first)
               : 0;
}

Batch run_batch(bool to_peer, bool to_firmware) {
    static const std::vector<uint8_t> frame(INTERCOM_FRAME_DATA_SIZE, 0xAA);
    const auto start = std::chrono::steady_clock::now();
    // Clear these before anything is sent, or early arrivals would be lost from the count. The
    // previous batch ended only once its frames had arrived.
    bench.peer_received = 0;
    bench.firmware_received = 0;
    if (to_firmware) {
        for (size_t i = 0; i < kBatchFrames; ++i) {
            bench.other_side->link().send(IntercomChannelIdDebug, frame.data(), frame.size());
        }
    }
    // Raising the target releases the firmware thread from its polling loop. It is added to, not
    // set, because `firmware_sent` is never reset: the second batch takes it from 500 to 1000.
    if (to_peer) {
        bench.to_send += kBatchFrames;
    }
    // A direction not asked for wants 0 frames, which makes its half of the condition below true
    // from the start.
    const size_t want_peer = to_peer ? kBatchFrames : 0;
    const size_t want_firmware = to_firmware ? kBatchFrames : 0;
    if (!bench.other_side->run_until(
            [=] {
                return bench.peer_received >= want_peer && bench.firmware_received >= want_firmware;
            },
            10 * sim::kSecond)) {
        std::fprintf(stderr, "intercom_bench: a batch did not arrive\n");
        std::abort();
    }
    Batch batch;
    batch.host_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    batch.to_peer_rate = rate_of(bench.peer_received, bench.peer_first, bench.peer_last);
    batch.to_firmware_rate =
        rate_of(bench.firmware_received, bench.firmware_first, bench.firmware_last);
    return batch;
}

void run(benchmark::State& state, bool to_peer, bool to_firmware) {
    boot_once();
    double to_peer_rate = 0, to_firmware_rate = 0, host_seconds = 0;
    size_t batches = 0;
    for (auto _ : state) {
        const Batch batch = run_batch(to_peer, to_firmware);
        to_peer_rate += batch.to_peer_rate;
        to_firmware_rate += batch.to_firmware_rate;
        host_seconds += batch.host_seconds;
        ++batches;
    }
    const double n = static_cast<double>(batches);
    // Both directions count here, so a two-way batch is 1000 frames; 0.2 s of host time for it
    // would be reported as 200 us per frame.
    const double frames = n * kBatchFrames * ((to_peer ? 1 : 0) + (to_firmware ? 1 : 0));
    if (to_peer) {
        state.counters["to_peer_frames_per_board_s"] = to_peer_rate / n;
        state.counters["to_peer_percent_of_line"] = 100.0 * to_peer_rate / n / kLineLimit;
    }
    if (to_firmware) {
        state.counters["to_fw_frames_per_board_s"] = to_firmware_rate / n;
        state.counters["to_fw_percent_of_line"] = 100.0 * to_firmware_rate / n / kLineLimit;
    }
    state.counters["host_us_per_frame"] = host_seconds * 1e6 / frames;
}

void BM_FirmwareToPeer(benchmark::State& state) {
    run(state, true, false);
}
void BM_PeerToFirmware(benchmark::State& state) {
    run(state, false, true);
}
void BM_BothWays(benchmark::State& state) {
    run(state, true, true);
}

}  // namespace

BENCHMARK(BM_FirmwareToPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerToFirmware)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BothWays)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
