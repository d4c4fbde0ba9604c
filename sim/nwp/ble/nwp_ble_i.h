// Inside the Bluetooth LE world: the central's state, and what the host
// does for a central. Both run in board context or while the board is paused.
#pragma once

#include <optional>
#include <vector>

#include "nwp_ble_central.h"

namespace sim::nwp::ble {

// The mutable state behind one Central. The detail functions below take it by reference, so
// whatever they change is what the central's owner reads next.
struct Central::Impl {
    CentralOptions options;
    unsigned number = 0;
    Address identity{};
    Key irk{};
    // The address in use on the air; identity stays the same when a fresh private address replaces
    // this one.
    Address air{};  // identity or a private address
    bool connecting = false;
    bool connected = false;
    unsigned connections = 0;
    // Empty until there is a reason, which keeps "not disconnected yet" apart from a reason of 0.
    // A disconnect called by the board leaves 0x16 here.
    std::optional<uint8_t> disconnect_reason;
    bool encrypted = false;
    bool pairing = false;
    bool pairing_failed = false;
    bool refuse_pairing = false;
    // When false, an indication stays open until confirm is called, and the board's next
    // indication is refused until then.
    bool auto_confirm = true;
    bool request_pending = false;
    std::optional<Bond> bond;
    std::optional<AttResult> result;
    // Grows with the answers in order of arrival, where result holds a single one.
    std::vector<AttResult> results;
    std::vector<Received> received;
    uint64_t random_state = 0;

    uint64_t next_random();
    void random_fill(uint8_t* out, size_t size);
    void answer(uint8_t error, std::vector<uint8_t> data);
};

namespace detail {

void central_added(Central::Impl& central);
void central_removed(Central::Impl& central);
std::optional<AdvertisingReport> scan(Central::Impl& central);
bool connect(Central::Impl& central);
void disconnect(Central::Impl& central, uint8_t reason);
// Const, unlike scan: discovery leaves the central's state alone.
GattTable discover(const Central::Impl& central);
// Returns false while an earlier request still waits for its answer.
bool read(Central::Impl& central, uint16_t handle, uint16_t offset);
bool write(Central::Impl& central, uint16_t handle, const std::vector<uint8_t>& data,
           bool with_response);
bool confirm(Central::Impl& central);
bool prepare_write(Central::Impl& central, uint16_t handle, uint16_t offset,
                   const std::vector<uint8_t>& data);
bool execute_write(Central::Impl& central, bool commit);
bool send_value(Central::Impl& central, uint16_t handle, const std::vector<uint8_t>& data,
                uint8_t packet_type);
void request_mtu(Central::Impl& central, uint16_t mtu);
void request_phy(Central::Impl& central, uint8_t tx, uint8_t rx);
void request_data_length(Central::Impl& central, uint16_t octets);
void update_connection(Central::Impl& central, uint16_t interval, uint16_t latency,
                       uint16_t timeout);
bool pair(Central::Impl& central);
bool encrypt(Central::Impl& central);

}  // namespace detail
}  // namespace sim::nwp::ble
