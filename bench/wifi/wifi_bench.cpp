// The Ethernet-frame bridge in board time: the firmware's `main` on the
// board, joined to a simulated access point, the peer on channels 1 and 2.
// Frames cross the bridge from the radio to the other side, the other way,
// and both at once; reported as Ethernet frames per board second against
// the line's limit (one 1024-byte intercom frame carries up to 1019 bytes:
// 11,250,000 / (1024 x 10) = 1098.6 frames/s, half that for frames that
// take two) and host microseconds per frame.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "intercom_test_harness.h"
#include "network.h"
#include "nwp_air.h"
#include "peer_board.h"
#include "peer_wifi.h"
#include "sim/board.h"
#include "applications.h"

namespace {

namespace air = sim::nwp::air;

constexpr double kLineFrames = 11250000.0 / (1024 * 10);
constexpr size_t kFrames = 400;
constexpr size_t kPiece = 1019;

// The pointers keep the peer and its channels at fixed addresses while the Rig is returned by
// value; the channels were built on the peer's link, which must stay where it is.
struct Rig {
    std::unique_ptr<peer::BoardPeer> other_side;
    std::unique_ptr<peer::WifiControl> control;
    std::unique_ptr<peer::WifiData> data;
};

// Tells `boot_and_join` whether the start-up table already lists the network hook; when it does
// not, the boot closure calls the hook directly.
bool table_has_network_hook() {
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == network_on_system_start) {
            return true;
        }
    }
    return false;
}

// Ends the process with status 1, so code after a failed wait may rely on the condition having
// been met.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "wifi_bench: %s\n", what);
    std::exit(1);
}

// The limit is board time, not host time: a slow host does not cause a time-out.
bool run_until(const std::function<bool()>& done, sim::Time within) {
    return sim::Board::get().run_until(done, within);
}

// Brings the bridge to the state that the runs need. The access point is on the air before the
// firmware boots, the link starts after the boot, and the join is asked for once both Wi-Fi
// channels are ready. Any step that does not finish in time ends the program.
Rig boot_and_join() {
    Rig rig;
    rig.other_side = std::make_unique<peer::BoardPeer>();
    rig.control = std::make_unique<peer::WifiControl>(rig.other_side->link());
    rig.data = std::make_unique<peer::WifiData>(rig.other_side->link());
    air::AccessPoint ap;
    ap.ssid = "bench";
    ap.security = 2;
    ap.passphrase = "bench-pass";
    air::add(ap);
    // Static, so the closure given to `boot_firmware` can set it without a capture and it outlives
    // this function.
    static bool lwip_started = false;
    intercom_test::boot_firmware([] {
        if (!table_has_network_hook()) {
            network_on_system_start();
        }
        // Set after the hook has been called or found in the table, and awaited below together
        // with the two channels.
        lwip_started = true;
    });
    rig.other_side->link().start();
    if (!run_until([&] { return lwip_started && rig.control->firmware_ready() &&
                                rig.data->firmware_ready(); },
                   5 * sim::kSecond)) {
        fail("the firmware's Wi-Fi channels did not come up");
    }
    rig.control->connect("bench", "bench-pass", WifiSecurityModeWpa2);
    // The first answer decides: anything but Ok fails the bench, as does no answer within 30 s of
    // board time.
    if (!run_until([&] { return !rig.control->answers().empty(); }, 30 * sim::kSecond) ||
        rig.control->answers()[0].message.status != WifiStatusOk) {
        fail("the join failed");
    }
    return rig;
}

// Builds an Ethernet frame: destination in bytes 0 to 5, source in 6 to 11, type in 12 and 13,
// filler after that. The size must be at least 14, or the header writes would run past the end;
// the smallest used here is 60.
std::vector<uint8_t> frame_of(size_t size, const air::Mac& destination) {
    std::vector<uint8_t> frame(size, 0x5A);
    std::copy(destination.begin(), destination.end(), frame.begin());
    const air::Mac source = {0x02, 0, 0, 0, 0, 0x42};
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    frame[12] = 0x08;  // IPv4: the other side's
    frame[13] = 0x00;
    return frame;
}

// A direction that was not run keeps its rate of 0. The host time is averaged over the frames of
// both directions.
struct Run {
    double down_per_s = 0;
    double up_per_s = 0;
    double host_us_per_frame = 0;
};

// Sends kFrames frames in each chosen direction and waits until all have arrived. At least one of
// `down` and `up` must be true, since the host time is divided by the number of directions.
Run run(Rig& rig, size_t size, bool down, bool up) {
    // The received lists keep growing from run to run, so arrivals are counted from their sizes at
    // the start of this one.
    const size_t down_before = rig.data->frames().size();
    const size_t up_before = air::frames_from_station().size();
    const sim::Time start = sim::Board::get().now();
    sim::Time down_end = start;
    sim::Time up_end = start;
    const auto host_start = std::chrono::steady_clock::now();
    // The whole batch is handed over before the wait begins, so the rate is that of a bridge with
    // frames waiting, not of single round trips.
    if (down) {
        const std::vector<uint8_t> frame = frame_of(size, air::station_mac());
        for (size_t i = 0; i < kFrames; ++i) {
            air::send_to_station(frame);
        }
    }
    if (up) {
        const std::vector<uint8_t> frame = frame_of(size, air::Mac{0x02, 0, 0, 0, 0, 0x42});
        for (size_t i = 0; i < kFrames; ++i) {
            rig.data->send_frame(frame.data(), frame.size());
        }
    }
    // A direction that was not asked for counts as done from the start, so the wait depends on the
    // other one alone.
    bool down_done = !down;
    bool up_done = !up;
    const bool finished = run_until(
        [&] {
            const sim::Time now = sim::Board::get().now();
            // Each direction notes its own end time once, when its last frame is seen. With both
            // running, the slower one therefore does not lower the rate of the faster.
            if (!down_done && rig.data->frames().size() - down_before >= kFrames) {
                down_done = true;
                down_end = now;
            }
            if (!up_done && air::frames_from_station().size() - up_before >= kFrames) {
                up_done = true;
                up_end = now;
            }
            return down_done && up_done;
        },
        60 * sim::kSecond);
    // A single missing frame leaves its count below kFrames, so a loss shows up as this time-out
    // after 60 s of board time.
    if (!finished) {
        fail("frames were lost on the way");
    }
    const double host_us = std::chrono::duration<double, std::micro>(
                               std::chrono::steady_clock::now() - host_start).count();
    Run result;
    if (down) {
        // Frames over board seconds: 400 frames in 0.5 s give 800 frames/s.
        result.down_per_s = kFrames / (static_cast<double>(down_end - start) / sim::kSecond);
    }
    if (up) {
        result.up_per_s = kFrames / (static_cast<double>(up_end - start) / sim::kSecond);
    }
    // Divides by 400 frames for one direction and by 800 for both.
    result.host_us_per_frame = host_us / static_cast<double>(kFrames * ((down ? 1 : 0) + (up ? 1 : 0)));
    return result;
}

void print(const char* direction, size_t size, double per_s, double host_us) {
    // One byte of the 1019 is not available to the Ethernet frame, so 1018 is the largest size
    // that fits in one intercom frame. A frame of 1514 bytes takes two, and its limit is half:
    // 549.3 frames/s.
    const double limit = size <= kPiece - 1 ? kLineFrames : kLineFrames / 2;
    std::printf("%-6s %5zu bytes  %8.1f frames/s  (limit %6.1f, %5.1f %%)  %7.1f host us/frame\n",
                direction, size, per_s, limit, 100.0 * per_s / limit, host_us);
}

}  // namespace

int main() {
    Rig rig = boot_and_join();
    // Let the start-up traffic (the first report, lwIP's probes) pass.
    sim::Board::get().run_for(2 * sim::kSecond);
    std::printf("Ethernet frames across the bridge, %zu per run, board time\n", kFrames);
    // The sizes are a small frame, the largest that fits in one intercom frame and one that needs
    // two.
    for (const size_t size : {60, 1018, 1514}) {
        const Run down = run(rig, size, true, false);
        print("down", size, down.down_per_s, down.host_us_per_frame);
    }
    // Stops at 1018, as the peer does not send larger frames; the line printed after the loop says
    // so in place of a result.
    for (const size_t size : {60, 1018}) {
        const Run up = run(rig, size, false, true);
        print("up", size, up.up_per_s, up.host_us_per_frame);
    }
    std::printf("up     %5d bytes  (the other side sends frames of at most %zu bytes)\n", 1514, kPiece);
    // Both directions share one host time per run, so the two lines printed for a size show the
    // same host figure.
    for (const size_t size : {60, 1018}) {
        const Run both = run(rig, size, true, true);
        print("both:d", size, both.down_per_s, both.host_us_per_frame);
        print("both:u", size, both.up_per_s, both.host_us_per_frame);
    }
    // `_Exit` runs no destructors or exit handlers and need not flush stdio, so the results are
    // flushed first. The firmware and the peer are left as they are, without being taken down.
    std::fflush(stdout);
    std::_Exit(0);
}
