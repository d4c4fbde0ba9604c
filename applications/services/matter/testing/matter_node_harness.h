// End-to-end support for the Matter service: the firmware's `main` on the
// board, the peer on channel 8, the node's setup data stored in the key
// store from a firmware thread before the peer's Initialization.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "intercom_test_harness.h"
#include "peer_board.h"
#include "peer_matter.h"
#include "sim/clock.h"

namespace matter_test {

struct SetupData {
    uint32_t passcode = 20202021;
    uint16_t discriminator = 3840;
    uint16_t vendor_id = 0xFFF1;
    uint16_t product_id = 0x8000;
};

class MatterNode {
  public:
    MatterNode();
    ~MatterNode();

    // Boots and brings the link up; false (with the log) when it did not.
    bool boot();
    // Stores the setup records through the key store's own calls.
    bool provision(const SetupData& setup = {});
    // Initialization with version 1 "1.0" and no declaration.
    void initialize(uint8_t version = 1, const std::string& text = "1.0",
                    const std::vector<uint8_t>& declaration = {});
    // boot, provision, initialize and run until BackendReady.
    bool start(const SetupData& setup = {});

    bool run_until_frames(size_t count, sim::Time within);
    // The frames received from `from` on.
    std::vector<MatterIntercomFrame> frames_from(size_t from) const;
    // Lets the board run; false when it halted.
    bool settle(sim::Time duration);

    peer::BoardPeer& other_side() { return *other_side_; }
    peer::MatterChannel& channel() { return *channel_; }
    intercom_test::FirmwareJobs& jobs() { return jobs_; }

  private:
    std::unique_ptr<peer::BoardPeer> other_side_;
    std::unique_ptr<peer::MatterChannel> channel_;
    intercom_test::FirmwareJobs jobs_;
};

}  // namespace matter_test
