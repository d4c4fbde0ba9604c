// The network processor's Bluetooth LE host: the test API. What the
// firmware programmed (advertising, privacy, the GATT table), every call it
// made, and the host's behaviour on demand. Call from the test's thread
// while the board is paused, or in board context.
//
// Any call can also be failed by name with Processor::fail_next (statuses
// such as RSI_ERROR_BLE_DEV_BUF_FULL or RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS),
// and slowed with delay_next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nwp_ble_hif.h"
#include "nwp_ble_rpa.h"
#include "rsi_ble_apis.h"
#include "sim/clock.h"

namespace sim::nwp::ble::host {

struct CallRecord {
    std::string name;  // the vendor function's name
    int32_t status;
    Time at;
    std::string args;  // a short account of the arguments; never key bytes
};
const std::vector<CallRecord>& calls();
size_t call_count(const std::string& name);
void clear_calls();

// The next `count` calls of `name` take `delay` more board time.
void delay_next(const std::string& name, Time delay, unsigned count = 1);

// Non-null callbacks the firmware registered in `group`.
unsigned registered_slots(NwpBleGroup group);
bool slot_registered(NwpBleGroup group, unsigned slot);

// Whether the processor runs with Bluetooth (coexistence mode 13).
bool enabled();

// ---- GAP
Address public_address();
struct Advertising {
    bool enabled = false;
    rsi_ble_ae_adv_params_t params{};
    bool params_set = false;
    std::vector<uint8_t> data;
    std::vector<uint8_t> scan_response;
};
const Advertising& advertising();
// The address the air carries now (renewed when its time-out has passed).
Address air_address();
std::vector<std::pair<uint8_t, Address>> accept_list();
struct ResolvingEntry {
    uint8_t type;
    Address identity;
    Key peer_irk;
    Key local_irk;
};
struct Privacy {
    Key local_irk{};
    unsigned local_irk_sets = 0;
    bool resolution = false;
    uint16_t rpa_timeout_s = 900;
    std::vector<ResolvingEntry> resolving_list;
    std::vector<std::pair<Address, uint8_t>> privacy_modes;
    std::optional<Address> random_address;
};
const Privacy& privacy();

// ---- link behaviour
enum class Answer { Accept, Refuse, Late, Never };
void set_phy_answer(Answer answer, Time late = 3 * kSecond);
void set_data_length_answer(Answer answer, Time late = 3 * kSecond);
// The status the next enhanced connection event carries (0: connected).
void set_next_connection_status(uint16_t status);
// The status the next encryption-started event carries.
void set_next_encryption_status(uint16_t status);

bool connected();
struct LinkState {
    uint16_t mtu;
    uint8_t tx_phy, rx_phy;
    uint16_t tx_octets, rx_octets;
    uint16_t interval, latency, timeout;
    bool encrypted;
    unsigned notify_pool, notify_in_flight;
    bool indication_pending;
};
std::optional<LinkState> link();
// Board time a notification of `value_bytes` occupies the air on the link
// as it is now (its packets and their empty answers): the air's limit.
Time value_air_time(size_t value_bytes);
// A more-data event now, as if buffer space had just returned.
void post_more_data();
// Any event as the processor would send it (`record` is copied whole), for
// cases the central does not make: events with no connection, odd values.
void post_event(NwpBleGroup group, unsigned slot, uint16_t argument,
                const std::vector<uint8_t>& record);

// ---- GATT server
struct Attribute {
    uint16_t handle;
    uint16_t service;      // the start handle of its service
    std::vector<uint8_t> type;  // the UUID as the air carries it (2 or 16 bytes)
    uint16_t config_bitmap;
    uint8_t property;
    std::vector<uint8_t> value;  // as the air carries it
};
const std::vector<Attribute>& attributes();
const Attribute* attribute(uint16_t handle);

// A UUID in air order as text: "2A00" or "6E400001-B5A3-F393-E0A9-E50E24DCCA9E".
std::string uuid_text(const std::vector<uint8_t>& air);

// ATT's rule broken by the firmware (a response without a pending request):
// each halts the board too.
const std::vector<std::string>& att_violations();

// Everything back to power-on, centrals disconnected, nothing registered.
void reset();

}  // namespace sim::nwp::ble::host
