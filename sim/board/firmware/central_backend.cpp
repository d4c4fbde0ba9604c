/*
 * Runs the control socket's central commands against the simulated Bluetooth LE central and
 * reports the outcomes as lines of text. Scanning, discovery and showing keys finish within the
 * call. Connecting, securing the link and attribute requests only start there: the command records
 * what it waits for in `waiting_` with the start time, and watch() polls the central every
 * millisecond of board time until there is an outcome or a limit passes. attach_to_board() must
 * have been called, or those outcomes are never reported. There is a single `waiting_` slot, so
 * one operation is awaited at a time.
 */
#include "central_backend.h"

#include <cstdio>

#include "sim/board.h"

namespace firmware {
namespace {

namespace ble = sim::nwp::ble;
using central_commands::Report;

// These limits are compared with the board's clock, so they count simulated time, not the host's.
constexpr sim::Time kWatchPeriod = 1 * sim::kMillisecond;
constexpr sim::Time kConnectLimit = 5 * sim::kSecond;
constexpr sim::Time kPairingLimit = 10 * sim::kSecond;
constexpr sim::Time kRequestLimit = 30 * sim::kSecond;  // ATT's own transaction limit
constexpr uint8_t kPropertyNotify = 0x10;
constexpr uint8_t kPropertyIndicate = 0x20;
constexpr uint8_t kAdTypeShortName = 0x08;
constexpr uint8_t kAdTypeCompleteName = 0x09;

std::string address_text(const ble::Address& address) {
    return central_commands::format_address(address.data());
}

std::string handle_text(uint16_t handle) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04X", handle);
    return text;
}

std::string key_text(const ble::Key& key) {
    return central_commands::hex(std::vector<uint8_t>(key.begin(), key.end()));
}

// A UUID in air order as people write it: 16-bit as four digits, 128-bit in
// its 8-4-4-4-12 groups.
std::string uuid_text(const std::vector<uint8_t>& uuid) {
    std::string out;
    char two[3];
    // Air order puts the lowest byte first, so the bytes are printed from the last to the first:
    // {0x02, 0x29} becomes "2902". The test runs before the decrement, which lets the unsigned
    // index reach 0 without wrapping.
    for (size_t i = uuid.size(); i-- > 0;) {
        std::snprintf(two, sizeof(two), "%02X", uuid[i]);
        out += two;
        const size_t written = uuid.size() - i;
        if (uuid.size() == 16 && (written == 4 || written == 6 || written == 8 || written == 10)) {
            out += '-';
        }
    }
    return out;
}

// The name an advertiser gives in its data or scan response.
std::optional<std::string> advertised_name(const std::vector<uint8_t>& data) {
    // The data is a row of structures, each a length byte, a type and length - 1 bytes of content.
    // In 03 09 48 69 the length is 3, the type is a complete name, and the bytes from at + 2 up to
    // at + 4 give "Hi". A zero length ends the data.
    for (size_t at = 0; at + 1 < data.size() && data[at] != 0;) {
        const size_t length = data[at];
        // A structure that claims more bytes than remain ends the search, which keeps the reads
        // below within the data.
        if (at + 1 + length > data.size()) {
            break;
        }
        const uint8_t type = data[at + 1];
        // Whichever name comes first wins, shortened or complete.
        if (type == kAdTypeCompleteName || type == kAdTypeShortName) {
            return std::string(data.begin() + at + 2, data.begin() + at + 1 + length);
        }
        at += 1 + length;
    }
    return std::nullopt;
}

std::string bytes_or_dash(const std::vector<uint8_t>& bytes) {
    return central_commands::hex(bytes);
}

}  // namespace

// `report_` serves whatever is said after a command has returned, such as results, received values
// and link changes. The Report passed to a command serves its immediate answers.
BoardCentral::BoardCentral(Report report) : report_(std::move(report)) {}
BoardCentral::~BoardCentral() = default;

// The first poll runs from the board's clock, not inside this call. Each poll schedules the next
// with a bare `this`, so the object must outlive the clock's use of it, and a second call would
// start a second chain of polls.
void BoardCentral::attach_to_board() {
    sim::clock().schedule_in(0, [this] { watch(); });
}

std::vector<uint8_t> BoardCentral::export_state() const {
    return central_.export_state();
}

bool BoardCentral::import_state(const std::vector<uint8_t>& state) {
    return central_.import_state(state);
}

// A scan yields one advertiser at most, hence a final count of 0 or 1. The closing line comes
// last, so a client that waits for it already has the "found" line.
void BoardCentral::scan(const Report& report) {
    const std::optional<ble::AdvertisingReport> found = central_.scan();
    if (found) {
        std::string line = "central found " + address_text(found->address);
        std::optional<std::string> name = advertised_name(found->data);
        if (!name) {
            name = advertised_name(found->scan_response);
        }
        if (name) {
            line += " name " + *name;
        }
        line += " data " + bytes_or_dash(found->data);
        // "none" tells a scan response that never arrived from one that arrived empty.
        line += " scan-response " +
                (found->scan_response_received ? bytes_or_dash(found->scan_response) : "none");
        if (found->resolved_identity) {
            line += " bonded " + address_text(*found->resolved_identity);
        }
        report(line);
    }
    report(std::string("central scan done ") + (found ? "1" : "0"));
}

void BoardCentral::connect(const std::optional<std::string>& address, const Report& report) {
    if (central_.connected()) {
        report("central connect failed: already connected");
        return;
    }
    // This scan finds out who is advertising, to check the requested address and to remember it
    // for the "connected" line that watch_connection() prints later. The address is compared as
    // text, so it must be spelled as format_address() writes it.
    const std::optional<ble::AdvertisingReport> found = central_.scan();
    if (address && (!found || address_text(found->address) != *address)) {
        report("central connect failed: nothing advertises at " + *address);
        return;
    }
    peer_address_ = found ? found->address : ble::Address{};
    if (!central_.connect()) {
        report("central connect failed: nothing to connect to");
        return;
    }
    // Acceptance only means that the attempt has begun. watch_connection() reports the link, or
    // gives up after five seconds.
    waiting_ = Waiting::Connection;
    waiting_since_ = sim::Board::get().now();
}

void BoardCentral::pair(const Report& report) {
    if (!require_connection("pair")) {
        return;
    }
    // With a bond the link is encrypted from the stored keys; without one, pairing has to create
    // them. The two waits are kept apart because watch_security() ends them on different
    // conditions.
    const bool bonded = central_.bond().has_value();
    if (!(bonded ? central_.encrypt() : central_.pair())) {
        report("central pair failed: refused");
        return;
    }
    waiting_ = bonded ? Waiting::Encryption : Waiting::Pairing;
    waiting_since_ = sim::Board::get().now();
}

// The central's own keys, shown to its user on the control socket only.
void BoardCentral::keys(const Report& report) {
    // The first line shows the central's own identity, with its own keys only when there is a
    // bond, and the second shows the peer's side. Without a bond the second line is "central bond
    // none", so a client gets two lines either way.
    const std::optional<ble::Bond>& bond = central_.bond();
    std::string identity = "central identity " + address_text(central_.identity());
    if (bond) {
        identity += " irk " + key_text(bond->own_irk) + " ltk " + key_text(bond->own_ltk);
    }
    report(identity);
    if (!bond) {
        report("central bond none");
        return;
    }
    char ediv[8];
    std::snprintf(ediv, sizeof(ediv), "0x%04X", bond->ediv);
    report("central bond " + address_text(bond->peer_identity) + " irk " +
           key_text(bond->peer_irk) + " ltk " + key_text(bond->ltk) + " ediv " + ediv + " rand " +
           central_commands::hex(std::vector<uint8_t>(bond->rand.begin(), bond->rand.end())));
}

// The table is complete when discover() returns, so everything is reported in this call and no
// wait is recorded.
void BoardCentral::discover(const Report& report) {
    if (!require_connection("discover")) {
        return;
    }
    const ble::GattTable table = central_.discover();
    for (const ble::GattService& service : table.services) {
        report("central service " + handle_text(service.start) + " " + handle_text(service.end) +
               " " + uuid_text(service.uuid));
    }
    for (const ble::GattCharacteristic& characteristic : table.characteristics) {
        char properties[8];
        std::snprintf(properties, sizeof(properties), "0x%02X", characteristic.properties);
        report("central characteristic " + handle_text(characteristic.declaration) + " value " +
               handle_text(characteristic.value) + " properties " + properties + " " +
               uuid_text(characteristic.uuid));
    }
    for (const ble::GattDescriptor& descriptor : table.descriptors) {
        report("central descriptor " + handle_text(descriptor.handle) + " " +
               uuid_text(descriptor.uuid));
    }
    report("central discover done");
}

// The connection is checked before the central is asked, and the answer arrives through
// watch_request(), which is why the Report parameter goes unused.
void BoardCentral::read(uint16_t handle, const Report&) {
    if (require_connection("read")) {
        start_request(Waiting::Read, handle, central_.read(handle));
    }
}

void BoardCentral::write(uint16_t handle, const std::vector<uint8_t>& value, const Report&) {
    if (require_connection("write")) {
        start_request(Waiting::Write, handle, central_.write(handle, value));
    }
}

// H names a characteristic's value or its configuration descriptor; the
// characteristic's properties choose notifications or indications.
void BoardCentral::subscribe(uint16_t handle, const Report& report) {
    if (!require_connection("subscribe")) {
        return;
    }
    const ble::GattTable table = central_.discover();
    for (size_t i = 0; i < table.characteristics.size(); ++i) {
        const ble::GattCharacteristic& characteristic = table.characteristics[i];
        // A characteristic's descriptors lie between its value and the next declaration, and the
        // last characteristic's range runs up to 0xFFFF. With a value at 0x001C and the next
        // declaration at 0x001E, only 0x001D qualifies. This relies on the table being in handle
        // order.
        const uint16_t next = i + 1 < table.characteristics.size()
                                  ? table.characteristics[i + 1].declaration
                                  : 0xFFFF;
        for (const ble::GattDescriptor& descriptor : table.descriptors) {
            // UUID 0x2902, the client characteristic configuration, with its low byte first as on
            // the air.
            const bool configuration = descriptor.uuid == std::vector<uint8_t>{0x02, 0x29};
            if (!configuration || descriptor.handle <= characteristic.value ||
                descriptor.handle >= next ||
                (handle != characteristic.value && handle != descriptor.handle)) {
                continue;
            }
            // Notifications win when the characteristic offers both.
            const bool notify = characteristic.properties & kPropertyNotify;
            const bool indicate = !notify && (characteristic.properties & kPropertyIndicate);
            // The write goes to the descriptor, but the handle kept for the report is the one the
            // user gave, so the answer matches the command.
            start_request(Waiting::Subscribe, handle,
                          central_.subscribe(descriptor.handle, notify, indicate));
            return;
        }
    }
    report("central subscribe " + handle_text(handle) + " failed: no such characteristic");
}

// Success is not reported here: watch_connection() prints the line once the link is seen to be
// down.
void BoardCentral::disconnect(const Report&) {
    if (require_connection("disconnect")) {
        central_.disconnect();
    }
}

bool BoardCentral::require_connection(const char* command) {
    if (central_.connected()) {
        return true;
    }
    report_(std::string("central ") + command + " failed: not connected");
    return false;
}

// The central has already been asked by the time this runs, and `accepted` is its answer. A
// refusal leaves `waiting_` alone, so the request already under way still gets its own report.
void BoardCentral::start_request(Waiting what, uint16_t handle, bool accepted) {
    if (!accepted) {
        report_("central request " + handle_text(handle) + " failed: one is pending");
        return;
    }
    waiting_ = what;
    request_handle_ = handle;
    waiting_since_ = sim::Board::get().now();
}

// Board context, every millisecond.
void BoardCentral::watch() {
    // Received values and request results are handled before the connection, because a lost link
    // clears `waiting_`. A result that arrives in the same millisecond as the disconnection is
    // therefore still reported, and ahead of it.
    watch_received();
    watch_request();
    watch_security();
    watch_connection();
    sim::clock().schedule_in(kWatchPeriod, [this] { watch(); });
}

void BoardCentral::watch_received() {
    const std::vector<ble::Received>& received = central_.received();
    for (; received_seen_ < received.size(); ++received_seen_) {
        const ble::Received& value = received[received_seen_];
        report_(std::string("central ") + (value.indication ? "indication " : "notification ") +
                handle_text(value.handle) + " " + bytes_or_dash(value.data));
    }
    // The list and the index are reset together; an index left behind would skip the next values
    // to arrive.
    if (received_seen_ > 0) {
        central_.clear_received();
        received_seen_ = 0;
    }
}

void BoardCentral::watch_request() {
    const Waiting kind = waiting_;
    if (kind != Waiting::Read && kind != Waiting::Write && kind != Waiting::Subscribe) {
        return;
    }
    const char* name = kind == Waiting::Read    ? "read"
                       : kind == Waiting::Write ? "write"
                                                : "subscribe";
    const std::string what = std::string("central ") + name + " " + handle_text(request_handle_);
    // While the request is pending, only the time limit is checked. Once it has passed, the wait
    // is dropped and a late answer is no longer reported.
    if (central_.request_pending()) {
        if (sim::Board::get().now() - waiting_since_ > kRequestLimit) {
            report_(what + " failed: no answer");
            waiting_ = Waiting::Nothing;
        }
        return;
    }
    // Cleared on every outcome below, so that the next poll does not report the same result again.
    waiting_ = Waiting::Nothing;
    const std::optional<ble::AttResult>& result = central_.result();
    if (!result) {
        report_(what + " failed: no answer");
    } else if (result->error != 0) {
        char error[24];
        std::snprintf(error, sizeof(error), " error 0x%02X", result->error);
        report_(what + error);
    } else if (kind == Waiting::Read) {
        report_(what + " " + bytes_or_dash(result->data));
    } else {
        report_(what + " done");
    }
}

void BoardCentral::watch_security() {
    if (waiting_ != Waiting::Pairing && waiting_ != Waiting::Encryption) {
        return;
    }
    const bool pairing = waiting_ == Waiting::Pairing;
    if (central_.pairing_failed()) {
        report_("central pairing failed");
        // Pairing counts as done only when the bond exists as well as the encryption, so a client
        // that sees "central paired" can ask for the keys at once. With an existing bond,
        // encryption alone is enough.
        waiting_ = Waiting::Nothing;
    } else if (central_.encrypted() && (!pairing || central_.bond())) {
        report_(pairing ? "central paired" : "central encrypted with its bond");
        waiting_ = Waiting::Nothing;
    } else if (sim::Board::get().now() - waiting_since_ > kPairingLimit) {
        report_(std::string("central ") + (pairing ? "pairing" : "encryption") +
                " failed: no answer");
        waiting_ = Waiting::Nothing;
    }
}

void BoardCentral::watch_connection() {
    // Compared with the state at the previous poll, so each change is reported once, whether or
    // not a command caused it.
    const bool connected = central_.connected();
    if (connected && !connected_) {
        report_("central connected " + address_text(peer_address_));
        if (waiting_ == Waiting::Connection) {
            waiting_ = Waiting::Nothing;
        }
    } else if (!connected && connected_) {
        char reason[8];
        // A disconnection without a known reason is shown as 0x00.
        std::snprintf(reason, sizeof(reason), "0x%02X", central_.disconnect_reason().value_or(0));
        report_(std::string("central disconnected ") + reason);
        // Whatever was awaited ends with the link and gets no failure line of its own, so the
        // "disconnected" line is its only answer.
        waiting_ = Waiting::Nothing;
    } else if (waiting_ == Waiting::Connection &&
               sim::Board::get().now() - waiting_since_ > kConnectLimit) {
        report_("central connect failed: no answer");
        waiting_ = Waiting::Nothing;
    }
    // Stored last, since the branches above need the previous poll's value.
    connected_ = connected;
}

}  // namespace firmware
