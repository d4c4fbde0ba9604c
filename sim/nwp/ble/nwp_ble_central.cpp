// The simulated central: its own identity and keys, and its requests to the
// board's host, carried out in board time.
#include "nwp_ble_central.h"

#include <algorithm>
#include <cstring>

#include "nwp_ble_i.h"

namespace sim::nwp::ble {
namespace {

// The exported form: a version byte, the identity and IRK, then the bond.
constexpr uint8_t kStateVersion = 1;

void append(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
    out.insert(out.end(), data, data + size);
}

// Checks the room before it copies, and moves `at` only on success, so a run of calls joined by ||
// stops at the first field that is cut short.
bool take(const std::vector<uint8_t>& in, size_t& at, uint8_t* data, size_t size) {
    if (at + size > in.size()) {
        return false;
    }
    std::memcpy(data, in.data() + at, size);
    at += size;
    return true;
}

}  // namespace

// The registration comes first, as the seed and the default identity are both made from `number`.
// Number 1 gives the seed 0xC3A7 + 0x10001 = 0x1C3A8, so centrals with different numbers start
// from different seeds, the same in each run.
Central::Central(CentralOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    detail::central_added(*impl_);
    impl_->random_state = 0xC3A7u + impl_->number * 0x10001u;
    // A public identity in a range of its own, one per central.
    impl_->identity = options.identity.value_or(
        Address{static_cast<uint8_t>(impl_->number), 0x00, 0xC0, 0xDE, 0x5E, 0x00});
    // The IRK has to be filled before fresh_private_address, which derives the address from it.
    impl_->random_fill(impl_->irk.data(), impl_->irk.size());
    impl_->air = impl_->identity;
    if (options.private_address) {
        fresh_private_address();
    }
}

// Deregisters while the state is still whole, then overwrites the IRK and the bond's two LTKs
// before the memory is given back.
Central::~Central() {
    detail::central_removed(*impl_);
    std::fill(impl_->irk.begin(), impl_->irk.end(), 0);
    if (impl_->bond) {
        impl_->bond->ltk.fill(0);
        impl_->bond->own_ltk.fill(0);
    }
}

Address Central::identity() const { return impl_->identity; }
Address Central::address() const { return impl_->air; }

// Changes only the address on the air. The IRK stays, so a peer that holds it can still resolve
// the new address to the same identity.
void Central::fresh_private_address() {
    impl_->air = rpa_make(impl_->irk, static_cast<uint32_t>(impl_->next_random()));
}

std::optional<AdvertisingReport> Central::scan() { return detail::scan(*impl_); }
bool Central::connect() { return detail::connect(*impl_); }
bool Central::connected() const { return impl_->connected; }
unsigned Central::connections() const { return impl_->connections; }
std::optional<uint8_t> Central::disconnect_reason() const { return impl_->disconnect_reason; }
void Central::disconnect(uint8_t reason) { detail::disconnect(*impl_, reason); }
GattTable Central::discover() const { return detail::discover(*impl_); }

bool Central::read(uint16_t handle, uint16_t offset) {
    return detail::read(*impl_, handle, offset);
}

bool Central::write(uint16_t handle, const std::vector<uint8_t>& data, bool with_response) {
    return detail::write(*impl_, handle, data, with_response);
}

bool Central::subscribe(uint16_t cccd_handle, bool notifications, bool indications) {
    // The descriptor's two bytes, low one first: bit 0 notifications, bit 1 indications. Both give
    // 03 00; neither gives 00 00, which unsubscribes.
    const uint8_t bits = static_cast<uint8_t>((notifications ? 1 : 0) | (indications ? 2 : 0));
    return write(cccd_handle, {bits, 0x00}, true);
}

bool Central::prepare_write(uint16_t handle, uint16_t offset, const std::vector<uint8_t>& data) {
    return detail::prepare_write(*impl_, handle, offset, data);
}

bool Central::execute_write(bool commit) { return detail::execute_write(*impl_, commit); }

bool Central::send_value(uint16_t handle, const std::vector<uint8_t>& data, bool indication) {
    // 4 and 3 are the packet types of rsi_ble_event_write_t: indication and notification.
    return detail::send_value(*impl_, handle, data, indication ? 4 : 3);
}

bool Central::request_pending() const { return impl_->request_pending; }
// These getters return references into the central's own state: they change as it runs and end
// with it. Copy what must outlast clear_received or the next request.
const std::optional<AttResult>& Central::result() const { return impl_->result; }
const std::vector<AttResult>& Central::results() const { return impl_->results; }
const std::vector<Received>& Central::received() const { return impl_->received; }
void Central::clear_received() { impl_->received.clear(); }
void Central::set_auto_confirm(bool automatic) { impl_->auto_confirm = automatic; }
bool Central::confirm() { return detail::confirm(*impl_); }

void Central::request_mtu(uint16_t mtu) { detail::request_mtu(*impl_, mtu); }
void Central::request_phy(uint8_t tx_phy, uint8_t rx_phy) {
    detail::request_phy(*impl_, tx_phy, rx_phy);
}
void Central::request_data_length(uint16_t octets) { detail::request_data_length(*impl_, octets); }
void Central::update_connection(uint16_t interval, uint16_t latency, uint16_t timeout) {
    detail::update_connection(*impl_, interval, latency, timeout);
}

bool Central::pair() { return detail::pair(*impl_); }
void Central::set_refuse_pairing(bool refuse) { impl_->refuse_pairing = refuse; }
bool Central::encrypt() { return detail::encrypt(*impl_); }
bool Central::encrypted() const { return impl_->encrypted; }
bool Central::pairing_failed() const { return impl_->pairing_failed; }
const std::optional<Bond>& Central::bond() const { return impl_->bond; }

void Central::forget_bond() {
    if (impl_->bond) {
        // Overwritten first, because reset() ends the object but need not clear its bytes.
        impl_->bond->ltk.fill(0);
        impl_->bond->own_ltk.fill(0);
    }
    impl_->bond.reset();
}

// Without a bond the result is 1 + 6 + 16 + 1 = 24 bytes; a bond adds 6 + 16 + 16 + 2 + 8 + 16 +
// 16 = 80, making 104. The keys are in it as plain bytes. Options and connection state are left
// out. import_state reads the same order, so a change here needs one there and a new version.
std::vector<uint8_t> Central::export_state() const {
    std::vector<uint8_t> out{kStateVersion};
    append(out, impl_->identity.data(), 6);
    append(out, impl_->irk.data(), 16);
    out.push_back(impl_->bond ? 1 : 0);
    if (impl_->bond) {
        const Bond& b = *impl_->bond;
        append(out, b.peer_identity.data(), 6);
        append(out, b.peer_irk.data(), 16);
        append(out, b.ltk.data(), 16);
        // Low byte first by shifts, so the form doesn't depend on the host's byte order.
        out.push_back(static_cast<uint8_t>(b.ediv));
        out.push_back(static_cast<uint8_t>(b.ediv >> 8));
        append(out, b.rand.data(), 8);
        append(out, b.own_irk.data(), 16);
        append(out, b.own_ltk.data(), 16);
    }
    return out;
}

// Reads everything into locals and stores it only at the end, so a false return leaves the
// identity, keys and bond as they were.
bool Central::import_state(const std::vector<uint8_t>& in) {
    size_t at = 0;
    uint8_t version = 0;
    uint8_t has_bond = 0;
    Address identity;
    Key irk;
    if (!take(in, at, &version, 1) || version != kStateVersion ||
        !take(in, at, identity.data(), 6) || !take(in, at, irk.data(), 16) ||
        !take(in, at, &has_bond, 1)) {
        return false;
    }
    std::optional<Bond> bond;
    if (has_bond != 0) {
        Bond b;
        uint8_t ediv[2];
        if (!take(in, at, b.peer_identity.data(), 6) || !take(in, at, b.peer_irk.data(), 16) ||
            !take(in, at, b.ltk.data(), 16) || !take(in, at, ediv, 2) ||
            !take(in, at, b.rand.data(), 8) || !take(in, at, b.own_irk.data(), 16) ||
            !take(in, at, b.own_ltk.data(), 16)) {
            return false;
        }
        b.ediv = static_cast<uint16_t>(ediv[0] | ediv[1] << 8);
        bond = b;
    }
    // Bytes left over also fail: 25 bytes with the bond flag 0 are refused.
    if (at != in.size()) {
        return false;
    }
    impl_->identity = identity;
    impl_->irk = irk;
    // The old address belonged to the old IRK or identity, so it is made anew from the imported
    // one.
    impl_->air = impl_->options.private_address ? rpa_make(irk, static_cast<uint32_t>(impl_->next_random()))
                                                : identity;
    // Replaces the bond even when the imported state has none; the old one is then gone.
    impl_->bond = bond;
    return true;
}

}  // namespace sim::nwp::ble
