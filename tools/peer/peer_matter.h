// Channel 8, the Matter service's: 538-byte frames both ways
// (matter_intercom_frame.h, the firmware's own definition).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "matter_intercom_frame.h"
#include "peer_channel.h"

namespace peer {

class MatterChannel : public ChannelProtocol {
  public:
    explicit MatterChannel(Link& link);

    // The hardware version text is cut to the field's 19 characters and the
    // declaration to its 512 bytes.
    void send_initialization(uint8_t version_number, const std::string& version_text,
                             const std::vector<uint8_t>& declaration);
    void send_switch_state(uint8_t state);
    void send_startup_mode(uint8_t mode);
    void send_reset();
    void send_commission();
    // Any bytes as they are, valid or not: for trying the firmware's checks.
    void send_raw(const std::vector<uint8_t>& bytes) { send(bytes.data(), bytes.size()); }

    // The whole frames received, in order.
    const std::vector<MatterIntercomFrame>& frames() const { return frames_; }
    // Received frames of one type.
    size_t count(uint8_t type) const;
    size_t malformed() const { return malformed_; }
    // Also called for each frame, in the link's context.
    void on_matter_frame(std::function<void(const MatterIntercomFrame&)> handler) {
        handler_ = std::move(handler);
    }

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    void send_frame(const MatterIntercomFrame& frame);

    std::vector<MatterIntercomFrame> frames_;
    size_t malformed_ = 0;
    std::function<void(const MatterIntercomFrame&)> handler_;
};

// One line per frame, as `peer matter` prints it: "switch on",
// "fabrics 1", "codes ok MT:... 3497-011-2332", ...
std::string describe(const MatterIntercomFrame& frame);
// Up to the NUL, never past the field.
std::string field_text(const char* field, size_t size);

}  // namespace peer
