// The simulated central behind the control socket's `central` commands: one
// central on the board's air, driven in board context, watched on the board
// clock so that what it learns (a connection, an answer, a notification, a
// disconnection) becomes report lines as it happens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "central_commands.h"
#include "nwp_ble_central.h"

namespace firmware {

class BoardCentral : public central_commands::CentralBackend {
  public:
    // `report` takes the lines of what it learns by itself.
    explicit BoardCentral(central_commands::Report report);
    ~BoardCentral() override;

    // Starts the watch on the board clock; call before the board runs.
    void attach_to_board();
    // Its identity and bonds, across a power cycle.
    std::vector<uint8_t> export_state() const;
    bool import_state(const std::vector<uint8_t>& state);

    void scan(const central_commands::Report& report) override;
    void connect(const std::optional<std::string>& address,
                 const central_commands::Report& report) override;
    void pair(const central_commands::Report& report) override;
    void keys(const central_commands::Report& report) override;
    void discover(const central_commands::Report& report) override;
    void read(uint16_t handle, const central_commands::Report& report) override;
    void write(uint16_t handle, const std::vector<uint8_t>& value,
               const central_commands::Report& report) override;
    void subscribe(uint16_t handle, const central_commands::Report& report) override;
    void disconnect(const central_commands::Report& report) override;

  private:
    enum class Waiting { Nothing, Connection, Pairing, Encryption, Read, Write, Subscribe };

    void watch();
    void watch_connection();
    void watch_security();
    void watch_request();
    void watch_received();
    bool require_connection(const char* command);
    void start_request(Waiting what, uint16_t handle, bool accepted);

    sim::nwp::ble::Central central_;
    central_commands::Report report_;
    bool connected_ = false;
    unsigned connections_ = 0;
    Waiting waiting_ = Waiting::Nothing;
    uint16_t request_handle_ = 0;
    sim::Time waiting_since_ = 0;
    size_t received_seen_ = 0;
    sim::nwp::ble::Address peer_address_{};  // as it advertised when connecting
};

}  // namespace firmware
