// Values relayed end to end in board time: the firmware's `main` on the
// board, the peer owning the values on channel 5, a central subscribed to
// HM10 Tx at 2M and 251 octets. Reports values per board second against the
// link's stop-and-wait limit (a 1024-byte frame each way per value) and the
// air's limit for one notification, host microseconds per value, and central
// writes confirmed per board second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "intercom_test_harness.h"
#include "nwp_ble_central.h"
#include "nwp_ble_host.h"
#include "peer_ble.h"
#include "peer_board.h"
#include "sim/board.h"

namespace {

constexpr size_t kValues = 500;
constexpr size_t kWrites = 200;
constexpr size_t kValueSize = 237;
constexpr uint8_t kHm10 = 5;
constexpr uint16_t kHm10Rx = 0x22;
constexpr uint16_t kHm10Tx = 0x24;
constexpr uint16_t kHm10TxCccd = 0x25;
constexpr double kLinkLimit = 11250000.0 / (2 * 10240);  // values per second
constexpr sim::Time kWithin = 5 * sim::kSecond;

void fail(const char* what) {
    std::fprintf(stderr, "ble_bench: %s\n%s\n", what, intercom_test::log().c_str());
    std::exit(1);
}

bool run_until(const std::function<bool()>& done, sim::Time within = kWithin) {
    return sim::Board::get().run_until(done, within);
}

std::vector<uint8_t> value_number(size_t n) {
    std::vector<uint8_t> value(kValueSize, static_cast<uint8_t>(n));
    value[0] = static_cast<uint8_t>(n >> 8);
    return value;
}

void bring_up(peer::BoardPeer& other_side, peer::BleChannel& ble) {
    intercom_test::boot_firmware([] { intercom_test::watch_status(); });
    other_side.link().start();
    if (!intercom_test::run_until_status(IntercomStatusOk, kWithin) ||
        !run_until([&] { return ble.firmware_ready(); })) {
        fail("the link did not come up");
    }
    const uint32_t init = ble.command(BleCommandInit);
    for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
        ble.init_service(s, peer::ble_default_values(s));
    }
    const uint32_t enable = ble.command(BleCommandEnable);
    if (!run_until([&] {
            return ble.reply(BleCommandInit, init) && ble.reply(BleCommandEnable, enable);
        })) {
        fail("no Init or Enable answer");
    }
}

void connect(peer::BleChannel& ble, sim::nwp::ble::Central& central) {
    if (!central.scan() || !central.connect() || !run_until([&] { return central.connected(); }) ||
        !central.pair() || !run_until([&] { return ble.status_reports().size() == 1; }) ||
        !central.subscribe(kHm10TxCccd, true, false) ||
        !run_until([&] { return !central.request_pending(); })) {
        fail("the central did not connect, pair and subscribe");
    }
}

}  // namespace

int main() {
    peer::BoardPeer other_side;
    peer::BleChannel ble(other_side.link());
    bring_up(other_side, ble);
    sim::nwp::ble::Central central;
    connect(ble, central);
    const auto link = sim::nwp::ble::host::link();
    if (!link) {
        fail("no link state");
    }
    const double air_limit =
        1.0 / (static_cast<double>(sim::nwp::ble::host::value_air_time(kValueSize)) / sim::kSecond);

    const sim::Time board_start = sim::Board::get().now();
    const auto host_start = std::chrono::steady_clock::now();
    size_t received = 0;
    for (size_t n = 0; n < kValues; ++n) {
        ble.set(kHm10, 1, value_number(n));
        if (!run_until([&] { return ble.settled(kHm10, 1); })) {
            fail("a value was not acknowledged");
        }
    }
    if (!run_until([&] { return central.received().size() >= kValues; })) {
        fail("values were lost on the way");
    }
    const sim::Time board_time = sim::Board::get().now() - board_start;
    const double host_us = std::chrono::duration<double, std::micro>(
                               std::chrono::steady_clock::now() - host_start)
                               .count();
    for (const auto& value : central.received()) {
        if (value.handle != kHm10Tx || value.data != value_number(received)) {
            fail("a value arrived out of order or changed");
        }
        ++received;
    }
    const double rate = kValues / (static_cast<double>(board_time) / sim::kSecond);
    const double limit = std::min(kLinkLimit, air_limit);

    const sim::Time writes_start = sim::Board::get().now();
    for (size_t n = 0; n < kWrites; ++n) {
        if (!central.write(kHm10Rx, std::vector<uint8_t>(20, static_cast<uint8_t>(n))) ||
            !run_until([&] { return !central.request_pending(); }) || !central.result() ||
            central.result()->error != 0) {
            fail("a central write was not confirmed");
        }
    }
    const double write_rate =
        kWrites / (static_cast<double>(sim::Board::get().now() - writes_start) / sim::kSecond);
    if (ble.writes().size() != kWrites) {
        fail("central writes were lost on the way");
    }

    std::printf("ble_bench: link MTU %u, PHY %u/%u, %u octets\n", link->mtu, link->tx_phy,
                link->rx_phy, link->tx_octets);
    std::printf("ble_bench: %zu values of %zu bytes to HM10 Tx: %.1f per board second "
                "(link limit %.1f, air limit %.1f; %.0f %% of the lower, target 80 %%), "
                "%.1f host us per value\n",
                kValues, kValueSize, rate, kLinkLimit, air_limit, 100.0 * rate / limit,
                host_us / kValues);
    std::printf("ble_bench: %zu central writes confirmed: %.1f per board second\n", kWrites,
                write_rate);
    return 0;
}
