// End-to-end test support of the Wi-Fi service: the firmware's `main` on the
// board with the peer on channels 1 and 2 and the simulated air around the
// network processor. Board time only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "intercom_test_harness.h"
#include "nwp_air.h"
#include "nwp_processor.h"
#include "peer_board.h"
#include "peer_wifi.h"
#include "sim/board.h"
#include "wifi_message.h"

namespace wifi_test {

namespace air = sim::nwp::air;

struct Published {
    WifiBackendState state;
    sim::Time at;
};

air::AccessPoint access_point(const std::string& ssid, uint8_t security,
                              const std::string& passphrase);

class WifiFixture : public ::testing::Test {
  protected:
    // Boots and runs until the link is up and the record "wifi" exists.
    // Without `data_channel` the peer never declares channel 2 ready.
    void boot(bool data_channel = true);
    void TearDown() override;

    bool run_until(const std::function<bool()>& done, sim::Time within);
    void run_for(sim::Time duration);
    // Runs until `count` answers have arrived.
    bool run_until_answers(size_t count, sim::Time within = 10 * sim::kSecond);
    const WifiResponse& answer(size_t index) const;
    const WifiResponse& last_answer() const;
    // Connects to `ssid` and waits for the answer; returns its status.
    uint8_t connect(const std::string& ssid, const std::string& passphrase,
                    WifiSecurityMode mode = WifiSecurityModeWpa2,
                    sim::Time within = 30 * sim::kSecond);
    const std::vector<Published>& published() const;
    WifiBackendState state() const;
    sim::Time now() const { return sim::Board::get().now(); }
    size_t logged(const std::string& text) const { return intercom_test::log_count(text); }
    // The log port is slow: a line written now is on it a few milliseconds later.
    bool logged_soon(const std::string& text) const {
        return intercom_test::run_until_logged(text, 100 * sim::kMillisecond);
    }
    std::string warning(const std::string& message) const {
        return intercom_test::log_line('W', "Wifi", message);
    }
    std::string error(const std::string& message) const {
        return intercom_test::log_line('E', "Wifi", message);
    }
    // Runs `job` in the firmware's test thread and waits until it returned.
    void in_firmware(std::function<void()> job, sim::Time within = sim::kSecond);

    peer::BoardPeer other_side;
    std::unique_ptr<peer::WifiControl> control;
    std::unique_ptr<peer::WifiData> data;

  private:
    intercom_test::FirmwareJobs jobs_;
};

// The firmware's MAC address as the processor gives it.
air::Mac firmware_mac();

// An Ethernet II frame: destination, source, EtherType, then `payload`.
std::vector<uint8_t> ethernet_frame(const air::Mac& destination, const air::Mac& source,
                                    uint16_t ether_type, const std::vector<uint8_t>& payload);

}  // namespace wifi_test
