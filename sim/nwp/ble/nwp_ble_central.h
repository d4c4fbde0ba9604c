// A simulated Bluetooth LE central on the air around the network processor:
// the test API. It scans, connects, discovers, reads, writes, subscribes,
// receives notifications and indications, pairs (Just Works, real keys,
// kept as a bond), reconnects from a fresh private address and encrypts
// with its bond. Everything it does happens in board time: a call starts
// it, the board carries it out (run the board, then look at the results).
// Call from the test's thread while the board is paused, or in board
// context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nwp_ble_rpa.h"
#include "sim/clock.h"

namespace sim::nwp::ble {

struct CentralOptions {
    bool le_2m = true;
    bool data_length = true;
    uint16_t mtu = 247;       // asked for after connecting (23: no exchange)
    bool private_address = false;  // connect from a resolvable private address
    std::optional<Address> identity = std::nullopt;  // none: one derived from the central's number
};

struct AdvertisingReport {
    Address address;
    std::vector<uint8_t> data;
    bool scan_response_received = false;
    std::vector<uint8_t> scan_response;
    // The advertiser's identity when one of the central's bonds resolves
    // its private address.
    std::optional<Address> resolved_identity;
};

struct Received {
    uint16_t handle;
    std::vector<uint8_t> data;
    Time at;
    bool indication;
    bool confirmed;
};

struct AttResult {
    uint8_t error = 0;  // 0: success; else the ATT error code
    std::vector<uint8_t> data;
    Time at = 0;
};

struct GattService {
    uint16_t start, end;
    std::vector<uint8_t> uuid;  // air order
};
struct GattCharacteristic {
    uint16_t declaration, value;
    uint8_t properties;
    std::vector<uint8_t> uuid;
};
struct GattDescriptor {
    uint16_t handle;
    std::vector<uint8_t> uuid;
};
struct GattTable {
    std::vector<GattService> services;
    std::vector<GattCharacteristic> characteristics;
    std::vector<GattDescriptor> descriptors;
};

// What a central keeps of a pairing with the board.
struct Bond {
    Address peer_identity{};  // the board's public address
    Key peer_irk{};           // resolves the board's private addresses
    Key ltk{};                // the board's key, with its EDIV and Rand
    uint16_t ediv = 0;
    std::array<uint8_t, 8> rand{};
    Key own_irk{};  // this central's identity key, given to the board
    Key own_ltk{};
};

class Central {
  public:
    explicit Central(CentralOptions options = {});
    ~Central();
    Central(const Central&) = delete;
    Central& operator=(const Central&) = delete;

    Address identity() const;
    // The address it uses on the air now.
    Address address() const;
    // A new resolvable private address from its own IRK, used from now on.
    void fresh_private_address();

    // What the board advertises now, as this central receives it (a scan
    // request refused by the filter policy gives no scan response). None
    // when the board does not advertise.
    std::optional<AdvertisingReport> scan();

    // Connecting: ends in connected() or, when the board does not accept
    // it, in a connection that never opens.
    bool connect();
    bool connected() const;
    // Each connection made and lost, in order.
    unsigned connections() const;
    // The reason of the last disconnection (either side).
    std::optional<uint8_t> disconnect_reason() const;
    void disconnect(uint8_t reason = 0x13);

    // The board's table, from its attributes (only while connected).
    GattTable discover() const;

    // One ATT request at a time: false while one is pending, or not connected.
    bool read(uint16_t handle, uint16_t offset = 0);
    bool write(uint16_t handle, const std::vector<uint8_t>& data, bool with_response = true);
    bool subscribe(uint16_t cccd_handle, bool notifications = true, bool indications = false);
    // A prepare write (queued write), and its execute: the board's firmware
    // is told; nothing answers unless it does.
    bool prepare_write(uint16_t handle, uint16_t offset, const std::vector<uint8_t>& data);
    bool execute_write(bool commit = true);
    // The central as a GATT server pushing a value of its own: the board
    // sees a write event of packet type 3 (notification) or 4 (indication).
    bool send_value(uint16_t handle, const std::vector<uint8_t>& data, bool indication);
    bool request_pending() const;
    // The answer to the last request, once it came.
    const std::optional<AttResult>& result() const;
    // Every answer so far, in order.
    const std::vector<AttResult>& results() const;

    const std::vector<Received>& received() const;
    void clear_received();
    // Confirm indications at once (default) or hold them until confirm().
    void set_auto_confirm(bool automatic);
    bool confirm();

    void request_mtu(uint16_t mtu);
    void request_phy(uint8_t tx_phy, uint8_t rx_phy);
    void request_data_length(uint16_t octets);
    void update_connection(uint16_t interval, uint16_t latency, uint16_t timeout);

    // Pairing (Just Works). The board answers through its firmware; the
    // bond is kept when the keys arrive.
    bool pair();
    void set_refuse_pairing(bool refuse);
    // Encrypts with the bond (a reconnection); false without a bond.
    bool encrypt();
    bool encrypted() const;
    bool pairing_failed() const;
    const std::optional<Bond>& bond() const;
    void forget_bond();

    // The bonds and identity, as bytes (across a power cycle of the board).
    std::vector<uint8_t> export_state() const;
    bool import_state(const std::vector<uint8_t>& bytes);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::nwp::ble
