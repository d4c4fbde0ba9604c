// Bluetooth LE relay in board time: the firmware's own tables on the board,
// the peer on channel 5 owning the values, a simulated central on the air,
// paired and subscribed at 2M with 251-octet packets.
//
// Values: the other side sets HM10 Tx (237 bytes), each Update Request
// awaiting its Response before the next, and the central receives them as
// notifications. Writes: the central writes HM10 Rx (237 bytes), each
// write response awaiting the other side's acknowledgement before the next.
// Reported per board second against the link's stop-and-wait limit (a frame
// each way per value: 11,250,000 / (2 x 10,240) = 549.3/s) and the air
// limit of the processor's air-time model, with host microseconds per value.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ble_intercom_frame.h"
#include "intercom_test_harness.h"
#include "nwp_ble_central.h"
#include "nwp_ble_host.h"
#include "peer_ble.h"
#include "peer_board.h"
#include "sim/board.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace ble = sim::nwp::ble;

constexpr double kLinkLimit = 11250000.0 / (2 * 10240);
constexpr uint8_t kHm10 = 5;
constexpr uint16_t kHm10Tx = 1;
constexpr uint16_t kHm10RxHandle = 0x22;
constexpr uint16_t kHm10TxHandle = 0x24;
constexpr uint16_t kHm10TxCccd = 0x25;
constexpr size_t kValueSize = 237;
constexpr size_t kValues = 1000;
constexpr size_t kWrites = 300;
constexpr sim::Time kWithin = 5 * sim::kSecond;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ble_bench: %s\n%s", what, intercom_test::log().c_str());
    std::exit(1);
}

bool run_until(const std::function<bool()>& done, sim::Time within = kWithin) {
    return sim::Board::get().run_until(done, within);
}

// Value `n`: its number in the first four bytes, then a pattern of it.
Bytes value_of(uint32_t n) {
    Bytes value(kValueSize);
    std::memcpy(value.data(), &n, sizeof(n));
    for (size_t i = sizeof(n); i < value.size(); ++i) {
        value[i] = static_cast<uint8_t>(n * 31 + i);
    }
    return value;
}

// The air time of one notification in the processor's air-time model
// (sim/nwp/ble/nwp_ble_host.cpp): each fragment a data packet and its empty
// answer, 150 us apart, at the link's PHY, with the MIC once encrypted.
double air_limit(const ble::host::LinkState& link) {
    const bool two_m = link.tx_phy == 2;
    const double per_bit_us = two_m ? 0.5 : 1.0;
    const size_t overhead = (two_m ? 2 : 1) + 4 + 2 + 3 + (link.encrypted ? 4 : 0);
    const auto packet_us = [&](size_t payload) { return (payload + overhead) * 8 * per_bit_us; };
    size_t left = kValueSize + 3 + 4;
    double total_us = 0;
    while (left != 0) {
        const size_t now = std::min<size_t>(left, link.tx_octets);
        total_us += packet_us(now) + 150 + packet_us(0) + 150;
        left -= now;
    }
    return 1e6 / total_us;
}

struct Rig {
    peer::BoardPeer other_side;
    std::unique_ptr<peer::BleChannel> channel;
    std::unique_ptr<ble::Central> central;

    const peer::BleSystemReply* system(uint8_t code) {
        const uint32_t num = channel->command(code);
        if (!run_until([&] { return channel->reply(code, num) != nullptr; })) {
            return nullptr;
        }
        return channel->reply(code, num);
    }
};

void boot(Rig& rig) {
    rig.channel = std::make_unique<peer::BleChannel>(rig.other_side.link());
    intercom_test::boot_firmware([] { intercom_test::watch_status(); });
    rig.other_side.link().start();
    if (!intercom_test::run_until_status(IntercomStatusOk, kWithin) ||
        !run_until([&] { return rig.channel->firmware_ready(); })) {
        fail("the link or channel 5 did not come up");
    }
    if (rig.system(BleCommandInit) == nullptr) {
        fail("no answer to Init");
    }
    for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
        rig.channel->init_service(s, peer::ble_default_values(s));
    }
    if (!run_until([&] {
            for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
                if (!rig.channel->initialised(s)) {
                    return false;
                }
            }
            return true;
        })) {
        fail("the services did not start");
    }
    const peer::BleSystemReply* enable = rig.system(BleCommandEnable);
    if (enable == nullptr || enable->data != Bytes{BleServiceStatusAdvertising}) {
        fail("Enable did not start advertising");
    }
}

// Paired, upgraded (the connection reported) and subscribed to HM10 Tx.
void connect(Rig& rig) {
    rig.central = std::make_unique<ble::Central>();
    ble::Central& central = *rig.central;
    if (!central.scan() || !central.connect() || !run_until([&] { return central.connected(); }) ||
        !central.pair() || !run_until([&] { return central.encrypted(); })) {
        fail("the central did not connect and pair");
    }
    if (!run_until([&] {
            return !rig.channel->status_reports().empty() &&
                   rig.channel->status_reports().back().status == BleServiceStatusConnected;
        })) {
        fail("the connection was not reported");
    }
    if (!central.subscribe(kHm10TxCccd, true, false) ||
        !run_until([&] { return !central.request_pending(); }) || !central.result() ||
        central.result()->error != 0) {
        fail("the central could not subscribe");
    }
}

struct Figures {
    double per_board_second;
    double host_us;
    bool in_order;
};

Figures relay_values(Rig& rig) {
    ble::Central& central = *rig.central;
    central.clear_received();
    const auto host_start = std::chrono::steady_clock::now();
    const sim::Time start = sim::Board::get().now();
    for (uint32_t n = 0; n < kValues; ++n) {
        rig.channel->set(kHm10, kHm10Tx, value_of(n));
        if (!run_until([&] { return rig.channel->settled(kHm10, kHm10Tx); })) {
            fail("a value was not acknowledged");
        }
    }
    if (!run_until([&] { return central.received().size() >= kValues; })) {
        fail("values were lost on the way to the central");
    }
    const sim::Time board = sim::Board::get().now() - start;
    const double host_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - host_start)
            .count();
    bool in_order = central.received().size() == kValues;
    for (uint32_t n = 0; in_order && n < kValues; ++n) {
        const ble::Received& got = central.received()[n];
        in_order = got.handle == kHm10TxHandle && !got.indication && got.data == value_of(n);
    }
    return {kValues / (static_cast<double>(board) / sim::kSecond), host_us / kValues, in_order};
}

Figures confirmed_writes(Rig& rig) {
    ble::Central& central = *rig.central;
    const size_t before = rig.channel->writes().size();
    const auto host_start = std::chrono::steady_clock::now();
    const sim::Time start = sim::Board::get().now();
    for (uint32_t n = 0; n < kWrites; ++n) {
        if (!central.write(kHm10RxHandle, value_of(n)) ||
            !run_until([&] { return !central.request_pending(); }) || !central.result() ||
            central.result()->error != 0) {
            fail("a central write was not confirmed");
        }
    }
    const sim::Time board = sim::Board::get().now() - start;
    const double host_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - host_start)
            .count();
    const std::vector<peer::BleCentralWrite>& writes = rig.channel->writes();
    bool in_order = writes.size() == before + kWrites;
    for (uint32_t n = 0; in_order && n < kWrites; ++n) {
        in_order = writes[before + n].service == kHm10 && writes[before + n].value == value_of(n);
    }
    return {kWrites / (static_cast<double>(board) / sim::kSecond), host_us / kWrites, in_order};
}

}  // namespace

int main() {
    Rig rig;
    boot(rig);
    connect(rig);
    const std::optional<ble::host::LinkState> link = ble::host::link();
    if (!link || link->tx_phy != 2 || link->tx_octets != 251) {
        fail("the link was not upgraded to 2M and 251 octets");
    }
    const double air = air_limit(*link);
    const double lower = std::min(kLinkLimit, air);
    const Figures values = relay_values(rig);
    const Figures writes = confirmed_writes(rig);
    std::printf("BLE relay (board time; 2M PHY, 251 octets, MTU %u, %zu-byte values)\n", link->mtu,
                kValueSize);
    std::printf("  limits: link stop-and-wait %.1f/s, air %.1f/s; target 80%% of %.1f = %.1f/s\n",
                kLinkLimit, air, lower, 0.8 * lower);
    std::printf(
        "  HM10 Tx values to the central: %.1f/s (%.0f%% of the lower limit), %.1f host us "
        "per value, %zu values %s\n",
        values.per_board_second, 100 * values.per_board_second / lower, values.host_us, kValues,
        values.in_order ? "all in order" : "LOST OR REORDERED");
    std::printf(
        "  confirmed central writes of HM10 Rx: %.1f/s, %.1f host us per write, %zu writes "
        "%s\n",
        writes.per_board_second, writes.host_us, kWrites,
        writes.in_order ? "all in order" : "LOST OR REORDERED");
    const bool met = values.in_order && writes.in_order && values.per_board_second >= 0.8 * lower;
    std::printf("  %s\n", met ? "target met" : "TARGET MISSED");
    std::fflush(stdout);
    // Firmware threads are parked on the board: leave without unwinding them.
    std::_Exit(met ? 0 : 1);
}
