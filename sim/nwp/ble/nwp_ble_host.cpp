// The network processor's Bluetooth LE host: GAP (address, accept list,
// advertising with privacy), the GATT server, notify and indicate buffers
// over an air-time model, the one connection with its link parameters, and
// Just Works security with real keys. Commands come from the SDK's calls;
// callbacks go back as events through the processor's one event path.
#include "nwp_ble_host.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "ble_smp_pairing.h"
#include "nwp_ble_i.h"
#include "nwp_flash.h"
#include "nwp_processor.h"
#include "sim/board.h"
#include "sl_wifi_types.h"

namespace sim::nwp::ble {
namespace {

// Charged to each command. handle adds any delay set by delay_next and passes the sum to respond.
constexpr Time kCallCost = 100 * kMicrosecond;
// Unit of the connection interval: the default interval of 24 gives 24 * 1.25 ms = 30 ms between
// connection events.
constexpr Time kConnectionUnit = 1250 * kMicrosecond;
constexpr Time kConnectTime = 5 * kMillisecond;
// This delay and the MTU delay below both count from the moment open_link creates the link, so the
// feature report is due 10 ms before the MTU exchange.
constexpr Time kFeaturesAfter = 15 * kMillisecond;
constexpr Time kMtuAfter = 25 * kMillisecond;
constexpr Time kDisconnectTime = 10 * kMillisecond;
constexpr Time kPairingTime = 90 * kMillisecond;
constexpr Time kEncryptionTime = 30 * kMillisecond;
constexpr Time kInterFrameSpace = 150 * kMicrosecond;
// Used for a new link, and again when the firmware configures a buffer count of zero.
constexpr unsigned kDefaultNotifyPool = 2;
constexpr uint16_t kLocalMtu = 517;
constexpr uint16_t kCoexWlanBle = 13;

// Statuses the processor answers with (non-zero is failure).
constexpr int32_t kStatusNotEnabled = static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED);
constexpr int32_t kStatusInvalid = static_cast<int32_t>(SL_STATUS_INVALID_PARAMETER);
constexpr int32_t kStatusNoConnection = 0x4E0C;
constexpr int32_t kStatusRefused = 0x4E1A;
constexpr int32_t kStatusInUse = 0x4E0A;

// The opcode of the request the firmware still has to answer is kept in Link::att_pending;
// att_response compares it with the kind of answer that arrives.
constexpr uint8_t kAttReadRequest = 0x0A;
constexpr uint8_t kAttReadBlobRequest = 0x0C;
constexpr uint8_t kAttWriteRequest = 0x12;
constexpr uint8_t kAttErrorInvalidHandle = 0x01;
constexpr uint8_t kAttErrorWriteNotPermitted = 0x03;
constexpr uint8_t kAttErrorInvalidOffset = 0x07;

constexpr uint8_t kReasonRemoteUser = 0x13;
constexpr uint8_t kReasonLocalHost = 0x16;
constexpr uint16_t kStatusKeyMissing = 0x06;

// State of the one open connection. open_link builds it; close_link, power_reset or the removal of
// its central destroys it. The initial values describe a link before any MTU, PHY or data length
// procedure: MTU 23, 1M PHY and 27 octets per packet.
struct Link {
    Central::Impl* central;
    // The identity address when the board could resolve the central's private address, else the
    // address on the air. Firmware calls must carry exactly this address, since link_for compares
    // against it.
    Address peer{};  // the address the firmware knows it by
    uint8_t peer_type = 0;
    uint16_t mtu = 23;
    uint8_t tx_phy = 1, rx_phy = 1;
    uint16_t tx_octets = 27, rx_octets = 27;
    // In link-layer units: interval 24 * 1.25 ms = 30 ms, and timeout 400 * 10 ms = 4 s. open_link
    // reports the same interval and timeout to the firmware, so change them together.
    uint16_t interval = 24, latency = 0, timeout = 400;
    bool encrypted = false;
    // Set when a read or write is handed to the firmware and cleared by its response. Reads the
    // host answers from its own table never set it.
    std::optional<uint8_t> att_pending;  // the request's opcode
    uint16_t att_handle = 0;
    // Stays set from indicate until the central's confirmation has crossed the air; a second
    // indication is refused meanwhile.
    bool indication_pending = false;
    unsigned notify_pool = kDefaultNotifyPool;
    unsigned notify_in_flight = 0;
    // A notification was refused because the pool was full, so the firmware is owed one event when
    // a buffer comes free.
    bool more_data_owed = false;
    // The moment the values queued so far have all been sent. Notifications and indications queue
    // behind it, which keeps them in order and stops two from sharing the air.
    Time air_free_at = 0;
    bool pairing_requested = false;  // the central's Pairing Request is with the firmware
    // Set when the central asks to encrypt with its bond and cleared by the firmware's key reply,
    // so one request accepts one reply.
    bool ltk_requested = false;
    // Unique to each connection; delayed work remembers it and is dropped if another link, or
    // none, is open when it falls due.
    uint64_t id = 0;
};

// Extra processing time for a named call, with the number of calls it still applies to.
struct Delay {
    Time delay;
    unsigned count;
};

// The whole state of the simulated host. Commands enter through handle, change this state and may
// schedule work; the functions in detail change it from the central's side; events leave through
// post. It is a single shared object, so state belonging to one power-up has to be cleared in
// power_reset.
class Host final : public Module {
  public:
    Host();
    void on_start() override { power_reset(); }
    void on_stop() override { power_reset(); }
    void on_configure(const std::vector<uint8_t>& configuration) override;

    void handle(Command& command);
    void power_reset();

    // world state
    uint16_t coex = 0;
    // The log tests look at. It survives a power cycle of the board and is emptied by clear_calls
    // or reset.
    std::vector<host::CallRecord> calls;
    std::map<std::string, Delay> delays;
    // One bit mask per callback group, written by nwp_ble_note_registration. post does not consult
    // it: an event is posted whether or not its slot is registered.
    uint32_t slots[NwpBleGroupCount] = {};
    host::Advertising adv;
    std::vector<std::pair<uint8_t, Address>> accept;
    host::Privacy privacy;
    // The current resolvable private address, cached so that it stays the same between scans.
    // Clear rpa_valid whenever something it was derived from changes, and address_now makes a new
    // one on its next call.
    Address rpa{};
    Time rpa_made_at = 0;
    bool rpa_valid = false;
    // Kept sorted by handle. discover relies on this order to tell a characteristic's value from
    // its descriptors.
    std::vector<host::Attribute> attributes;
    // Start handles of the services. The token given to the firmware is the index plus one, so
    // token 1 means service_starts[0] and zero is never a service.
    std::vector<uint16_t> service_starts;
    std::optional<Link> link;
    // Not cleared by power_reset or reset. Starting again from zero could let work left over from
    // an old connection match a new one.
    uint64_t link_ids = 0;
    host::Answer phy_answer = host::Answer::Accept;
    Time phy_late = 3 * kSecond;
    host::Answer length_answer = host::Answer::Accept;
    Time length_late = 3 * kSecond;
    // One-shot override: the next open_link uses it and clears it. The encryption status below
    // works in the same way.
    std::optional<uint16_t> next_connection_status;
    std::optional<uint16_t> next_encryption_status;
    // Not owned. Each central adds and removes itself; connect searches this list before it
    // touches a central after its delay.
    std::vector<Central::Impl*> centrals;
    std::vector<std::string> violations;
    // A fixed seed, so that the same sequence of calls draws the same numbers on every run.
    uint64_t random_state = 0x5EED0B1Eu;

    // helpers
    uint64_t next_random();
    void random_fill(uint8_t* out, size_t size);
    void post(uint8_t group, uint8_t slot, uint16_t argument, const void* record, size_t size,
              Time after = 0);
    void later(Time after, uint64_t link_id, std::function<void()> action);
    Link* link_for(const uint8_t* addr);
    Address address_now();
    bool filter_allows(const Central::Impl& central, bool connecting) const;
    std::optional<Address> resolve(const Address& address) const;
    Time pdu_time(size_t payload) const;
    Time value_air_time(size_t value_bytes) const;
    // A link-layer procedure (PHY, data length) completes two connection events later.
    Time link_procedure() const {
        // With the default interval this is 2 * 24 * 1.25 ms = 60 ms. After an update to interval
        // 12 it is 30 ms.
        return 2 * static_cast<Time>(link ? link->interval : 24) * kConnectionUnit;
    }
    host::Attribute* find(uint16_t handle);
    void violation(const std::string& text);
    void open_link(Central::Impl& central);
    void close_link(uint8_t reason);
    void start_pairing(Link& l);
    void finish_pairing(uint64_t link_id, uint8_t io_capability, bool mitm);
    std::optional<Bond> run_pairing(Central::Impl& central, uint8_t io_capability, bool mitm,
                                    uint8_t* failure);
    void encryption_started(Link& l, const Bond& keys, uint16_t status, bool first);

    int32_t gap(const NwpBleCall& call, std::vector<uint8_t>& answer, std::string& args);
    int32_t gatt(const NwpBleCall& call, std::vector<uint8_t>& answer, std::string& args);
    int32_t link_call(const NwpBleCall& call, std::string& args);
    int32_t smp(const NwpBleCall& call, std::string& args);
    int32_t notify(const NwpBleCall& call);
    int32_t indicate(const NwpBleCall& call);
    int32_t att_response(const NwpBleCall& call, std::string& args);
};

// A function-local static is built on first use, so a caller running during static initialization
// still finds a constructed host.
Host& host_instance() {
    static Host instance;
    return instance;
}

// Brought in with the processor's other objects.
const bool registered = (host_instance(), true);

// Indexed by call number, so the order must follow the NwpBleCall enumeration. The names are also
// the keys for delay_next, injected faults and call_count: a misplaced entry would apply these to
// the wrong call.
const char* const kCallNames[NwpBleCallCount] = {
    "",
    "rsi_ble_set_random_address_with_value",
    "rsi_ble_clear_acceptlist",
    "rsi_ble_addto_acceptlist",
    "rsi_ble_set_ae_params",
    "rsi_ble_ae_set_scan_params",
    "rsi_ble_set_ae_data",
    "rsi_ble_start_ae_advertising",
    "rsi_ble_set_local_irk_value",
    "rsi_ble_get_resolving_list_size",
    "rsi_ble_resolvlist",
    "rsi_ble_set_addr_resolution_enable",
    "rsi_ble_set_privacy_mode",
    "rsi_ble_disconnect",
    "rsi_ble_setphy",
    "rsi_ble_set_data_len",
    "rsi_ble_set_wo_resp_notify_buf_info",
    "rsi_ble_smp_pair_request",
    "rsi_ble_smp_pair_response",
    "rsi_ble_ltk_req_reply",
    "rsi_ble_add_service",
    "rsi_ble_add_attribute",
    "rsi_ble_gatt_read_response",
    "rsi_ble_gatt_write_response",
    "rsi_ble_indicate_confirm",
    "rsi_ble_att_error_response",
    "rsi_ble_indicate_value",
    "rsi_ble_notify_value",
};

Address to_address(const uint8_t* bytes) {
    Address a;
    std::memcpy(a.data(), bytes, 6);
    return a;
}

// The processor reads a 128-bit uuid_t as data1, data2, data3 (each
// little-endian) and data4 as two and six bytes; the air carries the
// UUID least significant byte first.
std::vector<uint8_t> air_uuid(const uint8_t* uuid_record) {
    // The record holds the size in its first byte and the UUID from byte 4 on. A size other than 2
    // or 16 gives an empty vector.
    const uint8_t size = uuid_record[0];
    const uint8_t* m = uuid_record + 4;
    if (size == 2) {
        return {m[0], m[1]};
    }
    if (size == 16) {
        // The groups change places while the bytes inside each group keep their order: bytes 0 to
        // 3 of the record end up as bytes 12 to 15 on the air, and bytes 12 to 15 come first.
        return {m[12], m[13], m[14], m[15], m[10], m[11], m[8], m[9],
                m[6],  m[7],  m[4],  m[5],  m[0],  m[1],  m[2], m[3]};
    }
    return {};
}

// The same reordering for a bare 16-byte UUID without the size header, as found inside a
// characteristic declaration. Keep it in step with air_uuid, or a characteristic's declaration and
// its value attribute would show different UUIDs.
std::vector<uint8_t> air_uuid_bytes16(const uint8_t* m) {
    return {m[12], m[13], m[14], m[15], m[10], m[11], m[8], m[9],
            m[6],  m[7],  m[4],  m[5],  m[0],  m[1],  m[2], m[3]};
}

// Addresses are stored least significant byte first, so the text is written from byte 5 down to
// byte 0. The buffer holds 17 characters and the terminating zero.
std::string hex_address(const uint8_t* a) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2],
                  a[1], a[0]);
    return text;
}

Host::Host() {
    Processor& processor = Processor::get();
    processor.add_module(*this);
    processor.on_command(NWP_COMMAND_BLE, [this](Command& command) { handle(command); });
}

void Host::on_configure(const std::vector<uint8_t>& configuration) {
    // A block of another size is ignored and leaves the mode as it was. The bytes are copied into
    // a real structure because a byte vector need not meet its alignment.
    if (configuration.size() == sizeof(sl_wifi_device_configuration_t)) {
        sl_wifi_device_configuration_t config;
        std::memcpy(&config, configuration.data(), sizeof(config));
        coex = config.boot_config.coex_mode;
    }
}

// Runs on both start and stop, and from reset. It drops what the processor holds in memory, while
// the call log, the delays, the slot masks and the centrals with their bonds stay. No disconnect
// event is posted; the central just sees its link end.
void Host::power_reset() {
    if (link) {
        Central::Impl* central = link->central;
        link.reset();
        central->connected = false;
        central->connecting = false;
        central->request_pending = false;
        central->encrypted = false;
        central->disconnect_reason = 0x08;  // supervision time-out: the board went away
    }
    // Any command is refused as not enabled until on_configure brings the WLAN and BLE mode again.
    coex = 0;
    adv = {};
    accept.clear();
    privacy = {};
    rpa_valid = false;
    attributes.clear();
    service_starts.clear();
}

// One step of the SplitMix64 generator: a fixed increment, then two multiply and shift rounds. It
// is repeatable and meant for simulation, not for real secrets.
uint64_t Host::next_random() {
    uint64_t z = (random_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void Host::random_fill(uint8_t* out, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(next_random());
    }
}

// Builds one event as header followed by record. The record is copied before the call returns, so
// callers may use a local structure and wipe it straight afterwards. The argument carries a status
// or reason where the callback has one, else zero.
void Host::post(uint8_t group, uint8_t slot, uint16_t argument, const void* record, size_t size,
                Time after) {
    std::vector<uint8_t> payload(sizeof(NwpBleEvent) + size);
    const NwpBleEvent header{group, slot, argument};
    std::memcpy(payload.data(), &header, sizeof(header));
    if (size != 0) {
        std::memcpy(payload.data() + sizeof(header), record, size);
    }
    Processor::get().post_event(NWP_EVENT_BLE, SL_STATUS_OK, std::move(payload), after);
}

// Link work that is dropped when its connection has gone.
void Host::later(Time after, uint64_t link_id, std::function<void()> action) {
    Processor::get().schedule(after, [this, link_id, action = std::move(action)] {
        if (link && link->id == link_id) {
            action();
        }
    });
}

// Gives null for a null address, no connection or another peer's address; callers turn that into
// the no-connection status. The pointer refers into the optional and dies with the link.
Link* Host::link_for(const uint8_t* addr) {
    if (!link || addr == nullptr || std::memcmp(link->peer.data(), addr, 6) != 0) {
        return nullptr;
    }
    return &*link;
}

// Records the text for att_violations and then halts the board, so a test can both see the stop
// and read why.
void Host::violation(const std::string& text) {
    violations.push_back(text);
    Board::get().halt("BLE host: ATT rule broken: " + text);
}

host::Attribute* Host::find(uint16_t handle) {
    for (host::Attribute& a : attributes) {
        if (a.handle == handle) {
            return &a;
        }
    }
    return nullptr;
}

// ---- the air

Address Host::address_now() {
    // The private address needs both: own address type 2 in the advertising parameters and at
    // least one resolving list entry. Otherwise the board goes out under its public address.
    if (adv.params.own_addr_type != 2 || privacy.resolving_list.empty()) {
        return host::public_address();
    }
    const Time timeout = static_cast<Time>(privacy.rpa_timeout_s) * kSecond;
    const Time now = Board::get().now();
    // The address is remade when it was invalidated or has reached its age limit. With a time-out
    // of 0 the age test always holds, so each call gives a new address.
    if (!rpa_valid || now - rpa_made_at >= timeout) {
        const host::ResolvingEntry& entry = privacy.resolving_list.front();
        // The first entry's local IRK wins; when that key is absent, the IRK set for the whole
        // device is used. The order of the resolving list therefore decides the board's own
        // address.
        const Key& irk = key_present(entry.local_irk) ? entry.local_irk : privacy.local_irk;
        rpa = rpa_make(irk, static_cast<uint32_t>(next_random()));
        rpa_made_at = now;
        rpa_valid = true;
    }
    return rpa;
}

// Tries each peer IRK until one reproduces the address. It gives nothing while resolution is
// switched off, for an address that is not of the resolvable kind, and when no key fits; callers
// then go on with the address as it came.
std::optional<Address> Host::resolve(const Address& address) const {
    if (!privacy.resolution || !rpa_is_resolvable(address)) {
        return std::nullopt;
    }
    for (const host::ResolvingEntry& entry : privacy.resolving_list) {
        if (rpa_matches(entry.peer_irk, address)) {
            return entry.identity;
        }
    }
    return std::nullopt;
}

bool Host::filter_allows(const Central::Impl& central, bool connecting) const {
    const uint8_t policy = adv.params.adv_filter_policy;
    // Bit 0 of the policy filters scan requests and bit 1 filters connections. Policy 2, for
    // example, answers any scanner but lets only listed centrals connect.
    const bool filtered = connecting ? (policy & 2u) != 0 : (policy & 1u) != 0;
    if (!filtered) {
        return true;
    }
    // The accept list holds identities, so a private address is resolved first; without that, a
    // bonded central would be turned away after each address change. The comparison leaves out the
    // stored address type.
    const Address who = resolve(central.air).value_or(central.air);
    return std::any_of(accept.begin(), accept.end(),
                       [&](const auto& entry) { return entry.second == who; });
}

// One link-layer packet with `payload` octets, and the empty packet that
// answers it, at the link's PHY.
Time Host::pdu_time(size_t payload) const {
    const bool two_m = link && link->tx_phy == 2;
    // Preamble (1 byte, 2 on the 2M PHY), access address 4, header 2, CRC 3 and, when encrypted, a
    // MIC of 4. For 27 octets in the clear, 1M takes (27 + 10) * 8 = 296 us, and 2M takes (27 +
    // 11) * 8 / 2 = 152 us.
    const size_t overhead = (two_m ? 2 : 1) + 4 + 2 + 3 + (link && link->encrypted ? 4 : 0);
    const Time per_bit = two_m ? 500 * kNanosecond : 1 * kMicrosecond;
    return static_cast<Time>((payload + overhead) * 8) * per_bit;
}

// Splits the value into link-layer packets and adds for each one the empty reply and two frame
// spaces. At 1M and 27 octets, 20 bytes become one packet: 296 + 150 + 80 + 150 = 676 us. With 21
// bytes, 28 octets need a second packet of one octet, 468 us more, giving 1144 us.
Time Host::value_air_time(size_t value_bytes) const {
    size_t left = value_bytes + 3 + 4;  // ATT opcode and handle, L2CAP header
    // Without a link the result is for 27 octets, and pdu_time then assumes 1M and no encryption.
    const size_t fragment = link ? link->tx_octets : 27;
    Time total = 0;
    while (left != 0) {
        const size_t now = std::min(left, fragment);
        total += pdu_time(now) + kInterFrameSpace + pdu_time(0) + kInterFrameSpace;
        left -= now;
    }
    return total;
}

// ---- commands

void Host::handle(Command& command) {
    // Zeroed first, because a shorter payload fills just the front of the structure and the rest
    // must read as zero.
    NwpBleCall call{};
    std::memcpy(&call, command.payload.data(), std::min(command.payload.size(), sizeof(call)));
    // The payload can carry keys (IRKs, an LTK), so it is wiped as soon as it is copied; the local
    // copy is wiped after the call is carried out.
    std::fill(command.payload.begin(), command.payload.end(), 0);
    // The data length is the sender's word: never past what arrived.
    const size_t arrived = command.payload.size() > offsetof(NwpBleCall, data)
                               ? command.payload.size() - offsetof(NwpBleCall, data)
                               : 0;
    call.length = static_cast<uint16_t>(
        std::min<size_t>({call.length, arrived, static_cast<size_t>(NWP_BLE_CALL_DATA_MAX)}));
    const uint16_t id = call.call;
    const char* name = id < NwpBleCallCount ? kCallNames[id] : "";
    std::vector<uint8_t> answer;
    std::string args;
    Time cost = kCallCost;
    // A delay is used up even if the call then fails. With a count of 2, two calls are slowed and
    // the entry is erased at the second, so the third runs at normal cost.
    if (auto delay = delays.find(name); delay != delays.end()) {
        cost += delay->second.delay;
        if (--delay->second.count == 0) {
            delays.erase(delay);
        }
    }
    int32_t status;
    // The mode check comes before take_fault, so a fault set for a call is not asked for while
    // Bluetooth is disabled.
    if (coex != kCoexWlanBle) {
        status = kStatusNotEnabled;
    } else if (const sl_status_t fault = Processor::get().take_fault(name); fault != SL_STATUS_OK) {
        status = static_cast<int32_t>(fault);
    } else if (id >= NwpBleCallAddService && id <= NwpBleCallNotifyValue) {
        status = gatt(call, answer, args);
    } else if (id >= NwpBleCallDisconnect && id <= NwpBleCallSetNotifyBuffers) {
        status = link_call(call, args);
    } else if (id >= NwpBleCallPairRequest && id <= NwpBleCallLtkReply) {
        status = smp(call, args);
    } else if (id >= NwpBleCallSetRandomAddress && id < NwpBleCallDisconnect) {
        status = gap(call, answer, args);
    } else {
        status = kStatusInvalid;
    }
    std::memset(&call, 0, sizeof(call));
    // The time logged is when the command was handled, before its cost is added. Refused calls are
    // logged as well, with their status, and call_count includes them.
    calls.push_back({name, status, Board::get().now(), args});
    Processor::get().respond(command, static_cast<sl_status_t>(status),
                             status == 0 ? std::move(answer) : std::vector<uint8_t>{}, cost);
}

// Address, accept list, advertising and privacy calls. None of them needs a connection. A case
// that changes what the private address is made from also clears rpa_valid.
int32_t Host::gap(const NwpBleCall& call, std::vector<uint8_t>& answer, std::string& args) {
    switch (call.call) {
        case NwpBleCallSetRandomAddress:
            privacy.random_address = to_address(call.addr);
            args = hex_address(call.addr);
            return 0;
        case NwpBleCallClearAcceptList:
            accept.clear();
            return 0;
        case NwpBleCallAddToAcceptList:
            accept.emplace_back(call.u8a, to_address(call.addr));
            args = hex_address(call.addr) + " type " + std::to_string(call.u8a);
            return 0;
        case NwpBleCallSetAeParams: {
            if (call.length < sizeof(rsi_ble_ae_adv_params_t)) {
                return kStatusInvalid;
            }
            std::memcpy(&adv.params, call.data, sizeof(adv.params));
            adv.params_set = true;
            rpa_valid = false;
            // The firmware gets back the transmit power in use: the value it asked for, or 0 when
            // it passed 0x7F.
            const int8_t power = adv.params.adv_tx_power == 0x7F ? 0 : adv.params.adv_tx_power;
            answer.push_back(static_cast<uint8_t>(power));
            args = "own " + std::to_string(adv.params.own_addr_type) + " filter " +
                   std::to_string(adv.params.adv_filter_policy);
            return 0;
        }
        case NwpBleCallSetAeScanParams:
            return call.length >= sizeof(rsi_ble_ae_set_scan_params_t) ? 0 : kStatusInvalid;
        case NwpBleCallSetAeData: {
            rsi_ble_ae_data_t data;
            if (call.length < sizeof(data)) {
                return kStatusInvalid;
            }
            std::memcpy(&data, call.data, sizeof(data));
            // Legacy PDUs carry at most 31 bytes.
            if (data.data_len > RSI_BLE_LEGACY_MAX_DATA_LEN) {
                return kStatusInvalid;
            }
            std::vector<uint8_t> bytes(data.data, data.data + data.data_len);
            if (data.type == RSI_BLE_AE_DATA_TYPE_ADVERTISE) {
                adv.data = std::move(bytes);
            } else if (data.type == RSI_BLE_AE_DATA_TYPE_SCAN_RESPONSE) {
                adv.scan_response = std::move(bytes);
            } else {
                return kStatusInvalid;
            }
            args = "type " + std::to_string(data.type) + " size " + std::to_string(data.data_len);
            return 0;
        }
        case NwpBleCallStartAeAdvertising: {
            rsi_ble_ae_adv_enable_t enable;
            if (call.length < sizeof(enable)) {
                return kStatusInvalid;
            }
            std::memcpy(&enable, call.data, sizeof(enable));
            args = "enable " + std::to_string(enable.enable);
            // Switching advertising off is still accepted while connected; the refusal applies to
            // switching it on.
            if (enable.enable != 0 && link) {
                return kStatusInUse;  // one connection: no connectable set while connected
            }
            // Only a change from off to on takes a fresh private address. Enabling again while
            // already on keeps the current one.
            if (enable.enable != 0 && !adv.enabled) {
                rpa_valid = false;
            }
            adv.enabled = enable.enable != 0;
            return 0;
        }
        case NwpBleCallSetLocalIrk:
            std::memcpy(privacy.local_irk.data(), call.data, 16);
            ++privacy.local_irk_sets;
            rpa_valid = false;
            return 0;
        case NwpBleCallGetResolvingListSize:
            // The capacity enforced below when an entry is added; change both together.
            answer.push_back(8);
            return 0;
        case NwpBleCallResolvList: {
            args = "process " + std::to_string(call.u8a);
            if (call.u8a == 1) {
                if (privacy.resolving_list.size() >= 8) {
                    return kStatusRefused;
                }
                host::ResolvingEntry entry{call.u8b, to_address(call.addr), {}, {}};
                std::memcpy(entry.peer_irk.data(), call.data, 16);
                std::memcpy(entry.local_irk.data(), call.data + 16, 16);
                // An identity appears once at most. Adding it again removes the old entry and puts
                // the new one at the end, which can change the front entry that address_now takes
                // its key from.
                std::erase_if(privacy.resolving_list,
                              [&](const auto& e) { return e.identity == entry.identity; });
                privacy.resolving_list.push_back(entry);
                args += " " + hex_address(call.addr);
            } else if (call.u8a == 2) {
                std::erase_if(privacy.resolving_list,
                              [&](const auto& e) { return e.identity == to_address(call.addr); });
            } else if (call.u8a == 3) {
                privacy.resolving_list.clear();
            } else {
                return kStatusInvalid;
            }
            // Reached after an add, a remove or a clear. Any of them may have changed the front
            // entry's key, so the next use makes a new address.
            rpa_valid = false;
            return 0;
        }
        case NwpBleCallSetAddrResolution:
            privacy.resolution = call.u8a != 0;
            privacy.rpa_timeout_s = call.u16a;
            args = "enable " + std::to_string(call.u8a) + " timeout " + std::to_string(call.u16a);
            return 0;
        case NwpBleCallSetPrivacyMode:
            privacy.privacy_modes.emplace_back(to_address(call.addr), call.u8b);
            args = hex_address(call.addr) + " mode " + std::to_string(call.u8b);
            return 0;
        default:
            return kStatusInvalid;
    }
}

// Builds the attribute table and passes values and responses on. Calls without a case of their own
// go to att_response, which gives the invalid status to a number it does not know.
int32_t Host::gatt(const NwpBleCall& call, std::vector<uint8_t>& answer, std::string& args) {
    switch (call.call) {
        case NwpBleCallAddService: {
            uint16_t highest = 0;
            for (const host::Attribute& a : attributes) {
                highest = std::max(highest, a.handle);
            }
            // A service starts right after the highest handle in use: with attributes up to 12 it
            // gets 13, and in an empty table it gets 1. Appending it therefore keeps the table
            // sorted.
            const uint16_t start = static_cast<uint16_t>(highest + 1);
            host::Attribute service{start, start, {0x00, 0x28}, 0, 0x02, air_uuid(call.data)};
            attributes.push_back(service);
            service_starts.push_back(start);
            const uint32_t token = static_cast<uint32_t>(service_starts.size());
            // The answer is six bytes: the service token in the first four, then the start handle
            // in two. The token comes back as call.service in NwpBleCallAddAttribute.
            answer.resize(6);
            std::memcpy(answer.data(), &token, 4);
            std::memcpy(answer.data() + 4, &start, 2);
            args = "start " + std::to_string(start);
            return 0;
        }
        case NwpBleCallAddAttribute: {
            args = "handle " + std::to_string(call.handle);
            // The first 20 bytes are the UUID record (4 of header, 16 of UUID) and the value
            // begins after them. A length of exactly 20 is an attribute with an empty value.
            if (call.service == 0 || call.service > service_starts.size() || call.length < 20) {
                return kStatusInvalid;
            }
            if (find(call.handle) != nullptr || call.handle == 0) {
                return kStatusInUse;
            }
            host::Attribute a{call.handle, service_starts[call.service - 1], air_uuid(call.data),
                              call.u16a, call.u8a,
                              std::vector<uint8_t>(call.data + 20, call.data + call.length)};
            // A declaration's 128-bit UUID is read in uuid_t form as well.
            if (a.type == std::vector<uint8_t>{0x03, 0x28} && a.value.size() == 20) {
                std::vector<uint8_t> uuid = air_uuid_bytes16(a.value.data() + 4);
                std::copy(uuid.begin(), uuid.end(), a.value.begin() + 4);
            }
            attributes.push_back(std::move(a));
            // The firmware chooses the handle, so an attribute may arrive out of order and is
            // sorted into place.
            std::sort(attributes.begin(), attributes.end(),
                      [](const auto& x, const auto& y) { return x.handle < y.handle; });
            return 0;
        }
        case NwpBleCallNotifyValue:
            return notify(call);
        case NwpBleCallIndicateValue:
            return indicate(call);
        default:
            return att_response(call, args);
    }
}

// Queues one notification on the air. It holds a pool buffer until its air time is over; then the
// value shows up in the central's received list and the buffer is free again. Success means
// queued, not delivered.
int32_t Host::notify(const NwpBleCall& call) {
    Link* l = link_for(call.addr);
    if (l == nullptr) {
        return kStatusNoConnection;
    }
    // Opcode and handle take 3 bytes of the MTU: at MTU 23 a value may have 20 bytes, at 247 it
    // may have 244.
    if (find(call.handle) == nullptr || call.length > l->mtu - 3) {
        return kStatusInvalid;
    }
    // With a pool of 2, a third call is refused while two are in flight. When the first has gone
    // out, one event reports 2 - 1 = 1 free buffer. Several refusals in between still give a
    // single event.
    if (l->notify_in_flight >= l->notify_pool) {
        l->more_data_owed = true;
        return RSI_ERROR_BLE_DEV_BUF_FULL;
    }
    ++l->notify_in_flight;
    const Time now = Board::get().now();
    // Starts now or behind what is already queued. Two 20-byte values sent together at 1M and 27
    // octets finish after 676 us and 1352 us. The duration is fixed here; a later PHY change does
    // not shorten it.
    l->air_free_at = std::max(l->air_free_at, now) + value_air_time(call.length);
    const Time sent = l->air_free_at - now;
    Received value{call.handle, std::vector<uint8_t>(call.data, call.data + call.length), 0, false,
                   false};
    later(sent, l->id, [this, value]() mutable {
        value.at = Board::get().now();
        link->central->received.push_back(std::move(value));
        // Must come before the event is built, or the count of free buffers would leave out the
        // one just released.
        --link->notify_in_flight;
        if (link->more_data_owed) {
            link->more_data_owed = false;
            rsi_ble_event_le_dev_buf_ind_t record{};
            std::memcpy(record.dev_addr, link->peer.data(), 6);
            record.avail_buf_cnt = static_cast<uint8_t>(link->notify_pool - link->notify_in_flight);
            post(NwpBleGroupGapExtended, NwpBleGapExtMoreData, 0, &record, sizeof(record));
        }
    });
    return 0;
}

// Works like notify and shares its air queue, but takes no pool buffer. Instead one indication may
// be outstanding, and it blocks the next until the central confirms.
int32_t Host::indicate(const NwpBleCall& call) {
    Link* l = link_for(call.addr);
    if (l == nullptr) {
        return kStatusNoConnection;
    }
    if (find(call.handle) == nullptr || call.length > l->mtu - 3) {
        return kStatusInvalid;
    }
    if (l->indication_pending) {
        return RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS;
    }
    l->indication_pending = true;
    const Time now = Board::get().now();
    l->air_free_at = std::max(l->air_free_at, now) + value_air_time(call.length);
    Received value{call.handle, std::vector<uint8_t>(call.data, call.data + call.length), 0, true,
                   false};
    later(l->air_free_at - now, l->id, [this, value]() mutable {
        value.at = Board::get().now();
        // The value must be in the received list before confirm is called, since confirm looks
        // there for the oldest unconfirmed indication. Without automatic confirmation the
        // indication stays pending until the test calls confirm().
        link->central->received.push_back(std::move(value));
        if (link->central->auto_confirm) {
            detail::confirm(*link->central);
        }
    });
    return 0;
}

// The firmware's answer to a read or write request. The answer has to match the kind of request; a
// mismatch or an answer nobody asked for is an ATT rule violation, which halts the board.
int32_t Host::att_response(const NwpBleCall& call, std::string& args) {
    Link* l = link_for(call.addr);
    if (l == nullptr) {
        return kStatusNoConnection;
    }
    const char* what = kCallNames[call.call];
    if (!l->att_pending) {
        violation(std::string(what) + " without a pending request");
    }
    const uint8_t opcode = *l->att_pending;
    uint8_t error = 0;
    std::vector<uint8_t> data;
    switch (call.call) {
        case NwpBleCallReadResponse:
            if (opcode != kAttReadRequest && opcode != kAttReadBlobRequest) {
                violation("a read response to a write request");
            }
            // One byte of the MTU is the opcode, so at MTU 23 a longer value is cut to 22 bytes.
            // The central reads on from offset 22.
            data.assign(call.data, call.data + std::min<size_t>(call.length, l->mtu - 1u));
            args = "handle " + std::to_string(call.handle) + " length " +
                   std::to_string(call.length);
            break;
        case NwpBleCallWriteResponse:
        case NwpBleCallIndicateConfirm:
            if (opcode != kAttWriteRequest) {
                violation(std::string(what) + " to a read request");
            }
            break;
        case NwpBleCallAttErrorResponse:
            // Zero would look like success to the central, so an error response without a code is
            // given as 0x0E, the ATT code for an unlikely error. The log keeps the code as the
            // firmware passed it.
            error = call.u8b != 0 ? call.u8b : 0x0E;
            args = "handle " + std::to_string(call.handle) + " opcode " +
                   std::to_string(call.u8a) + " error " + std::to_string(call.u8b);
            break;
        default:
            return kStatusInvalid;
    }
    // The request is closed for the firmware at once, while the central's own request_pending
    // lasts until the answer has crossed the air.
    l->att_pending.reset();
    const Time air = value_air_time(data.size());
    later(air, l->id, [this, error, data = std::move(data)]() mutable {
        link->central->answer(error, std::move(data));
    });
    return 0;
}

int32_t Host::link_call(const NwpBleCall& call, std::string& args) {
    Link* l = link_for(call.addr);
    if (l == nullptr) {
        return kStatusNoConnection;
    }
    const uint64_t id = l->id;
    switch (call.call) {
        case NwpBleCallDisconnect:
            // The call returns first and the link closes 10 ms later, so the firmware has its
            // status before the disconnect event is posted. If the link ends earlier for another
            // reason, this work is dropped.
            later(kDisconnectTime, id, [this] { close_link(kReasonLocalHost); });
            return 0;
        case NwpBleCallSetPhy: {
            args = "tx " + std::to_string(call.u8a) + " rx " + std::to_string(call.u8b);
            if (phy_answer == host::Answer::Refuse) {
                return kStatusRefused;
            }
            // The call reports success, but the PHY stays as it is and no update event follows.
            if (phy_answer == host::Answer::Never) {
                return 0;
            }
            const Time after = phy_answer == host::Answer::Late ? phy_late : link_procedure();
            // Bit 1 of the transmit preference asks for 2M: values 2 and 3 give 2M if the central
            // supports it, and value 1 gives 1M.
            const bool two_m = (call.u8a & 2u) != 0 && l->central->options.le_2m;
            later(after, id, [this, two_m] { detail::request_phy(*link->central, two_m ? 2 : 1,
                                                                  two_m ? 2 : 1); });
            return 0;
        }
        case NwpBleCallSetDataLength: {
            args = "octets " + std::to_string(call.u16a) + " time " + std::to_string(call.u16b);
            if (length_answer == host::Answer::Refuse) {
                return kStatusRefused;
            }
            // A central without data length extension behaves like the answer Never: the call
            // succeeds, packets stay at 27 octets and no event comes.
            if (length_answer == host::Answer::Never || !l->central->options.data_length) {
                return 0;
            }
            const Time after = length_answer == host::Answer::Late ? length_late : link_procedure();
            const uint16_t octets = std::min<uint16_t>(call.u16a, 251);
            later(after, id, [this, octets] { detail::request_data_length(*link->central, octets); });
            return 0;
        }
        case NwpBleCallSetNotifyBuffers:
            args = "mode " + std::to_string(call.u8a) + " count " + std::to_string(call.u8b);
            l->notify_pool = call.u8b != 0 ? call.u8b : kDefaultNotifyPool;
            return 0;
        default:
            return kStatusInvalid;
    }
}

// ---- connections

void Host::open_link(Central::Impl& central) {
    central.connecting = false;
    const uint16_t status = next_connection_status.value_or(0);
    next_connection_status.reset();
    rsi_ble_event_enhance_conn_status_t record{};
    const std::optional<Address> identity = resolve(central.air);
    const Address known = identity.value_or(central.air);
    // Type 0 is public and 1 is random. A resolved central counts as public because its identity
    // is reported; an unresolved private address is reported as random.
    record.dev_addr_type = identity ? 0 : (central.air == central.identity ? 0 : 1);
    std::memcpy(record.dev_addr, known.data(), 6);
    if (identity) {
        std::memcpy(record.peer_resolvlable_addr, central.air.data(), 6);
    }
    // Copies the address that address_now made earlier; none is made at this point.
    if (adv.params.own_addr_type == 2 && rpa_valid) {
        std::memcpy(record.local_resolvlable_addr, rpa.data(), 6);
    }
    record.role = 1;
    record.conn_interval = 24;
    record.supervision_timeout = 400;
    record.status = status;
    post(NwpBleGroupGap, NwpBleGapEnhanceConnect, 0, &record, sizeof(record));
    if (status != 0) {
        return;  // no connection: the set goes on advertising
    }
    // The connection uses up the advertising set. Nothing in the host switches it on again, so
    // after a disconnection the firmware must start advertising itself.
    adv.enabled = false;
    link = Link{};
    link->central = &central;
    link->peer = known;
    link->peer_type = record.dev_addr_type;
    // A new id cuts off work still waiting from an earlier connection.
    link->id = ++link_ids;
    central.connected = true;
    central.encrypted = false;
    central.pairing_failed = false;
    ++central.connections;
    const uint64_t id = link->id;
    later(kFeaturesAfter, id, [this] {
        rsi_ble_event_remote_features_t features{};
        std::memcpy(features.dev_addr, link->peer.data(), 6);
        // Bits of the LE feature mask: 0x01 is encryption and 0x20 is data length extension; in
        // the second byte, 0x01 is the 2M PHY.
        features.remote_features[0] = 0x01 | (link->central->options.data_length ? 0x20 : 0);
        features.remote_features[1] = link->central->options.le_2m ? 0x01 : 0;
        post(NwpBleGroupGapExtended, NwpBleGapExtRemoteFeatures, 0, &features, sizeof(features));
    });
    if (central.options.mtu > 23) {
        const uint16_t mtu = central.options.mtu;
        // The captured reference to the central stays valid, because removing a central also drops
        // its link and later then discards this work.
        later(kMtuAfter, id, [&central, mtu] { detail::request_mtu(central, mtu); });
    }
}

// Ends the link from either side and needs one to be open. The record is filled before the reset,
// because the peer address lives in the link. The central's bond is left alone, so it can encrypt
// after reconnecting.
void Host::close_link(uint8_t reason) {
    Central::Impl* central = link->central;
    rsi_ble_event_disconnect_t record{};
    std::memcpy(record.dev_addr, link->peer.data(), 6);
    record.dev_type = link->peer_type;
    link.reset();
    central->connected = false;
    central->encrypted = false;
    central->request_pending = false;
    central->pairing = false;
    central->disconnect_reason = reason;
    post(NwpBleGroupGap, NwpBleGapDisconnect, reason, &record, sizeof(record));
}

// ---- security

void Host::start_pairing(Link& l) {
    l.pairing_requested = true;
    l.central->pairing = true;
    rsi_bt_event_smp_resp_t request{};
    std::memcpy(request.dev_addr, l.peer.data(), 6);
    // Capability 3 is no input and no output, which leads to Just Works. The key distribution
    // masks of 0x03 ask both sides for an encryption key and an identity key.
    request.io_cap = 3;
    request.auth_req = 0x01;  // bonding, no MITM
    request.min_req_key_size = 16;
    request.ini_key_distrb = 0x03;
    request.resp_key_distrb = 0x03;
    post(NwpBleGroupSmp, NwpBleSmpResponse, 0, &request, sizeof(request));
}

// Legacy Just Works between the central (initiator) and this host
// (responder), PDU for PDU, then the keys each distributed.
std::optional<Bond> Host::run_pairing(Central::Impl& central, uint8_t io_capability, bool mitm,
                                      uint8_t* failure) {
    using namespace smp;
    // Legacy pairing mixes both addresses and their types into its confirm values, so these must
    // be the addresses used on the air, not the identities. The identities travel later as
    // distributed keys.
    const bool private_air = adv.params.own_addr_type == 2 && rpa_valid;
    const PeerAddress initiator{static_cast<uint8_t>(central.air == central.identity ? 0 : 1),
                                central.air};
    const PeerAddress responder{static_cast<uint8_t>(private_air ? 1 : 0),
                                private_air ? rpa : host::public_address()};
    KeySet central_keys;
    central_keys.identity = Identity{central.irk, {kAddressTypePublic, central.identity}};
    KeySet board_keys;
    board_keys.identity = Identity{privacy.local_irk, {kAddressTypePublic, host::public_address()}};
    Pairing c(PairingRole::Initiator, initiator, responder, central_keys,
              [&central](uint8_t* data, size_t size) { central.random_fill(data, size); });
    Pairing b(PairingRole::Responder, initiator, responder, board_keys,
              [this](uint8_t* data, size_t size) { random_fill(data, size); });
    central_keys.clear();
    board_keys.clear();
    PairingOffer central_offer;
    PairingOffer board_offer;
    board_offer.io_capability = io_capability;
    board_offer.auth_req = static_cast<uint8_t>(kSmpAuthBonding | (mitm ? kSmpAuthMitm : 0));
    std::deque<Pdu> to_board{c.request(central_offer)};
    std::deque<Pdu> to_central;
    // Carries PDUs back and forth until both queues are empty. The board's party stops at
    // AwaitAnswer after the request; the firmware's answer, already known here, is put in at that
    // point. The same function later carries the key distribution.
    auto pump = [&] {
        while (!to_board.empty() || !to_central.empty()) {
            while (!to_board.empty()) {
                const Pdu pdu = to_board.front();
                to_board.pop_front();
                for (Pdu& out : b.receive(pdu)) {
                    to_central.push_back(std::move(out));
                }
                if (b.state() == PairingState::AwaitAnswer) {
                    to_central.push_back(b.respond(board_offer));
                }
            }
            while (!to_central.empty()) {
                const Pdu pdu = to_central.front();
                to_central.pop_front();
                for (Pdu& out : c.receive(pdu)) {
                    to_board.push_back(std::move(out));
                }
            }
        }
    };
    pump();
    // Keys may be distributed only over an encrypted link, so both parties must have reached that
    // point with the same short term key. Otherwise nothing more is sent and the completeness
    // check below reports the failure.
    if (b.state() == PairingState::AwaitEncryption && c.state() == PairingState::AwaitEncryption &&
        b.short_term_key() == c.short_term_key()) {
        for (Pdu& out : b.encrypted()) {
            to_central.push_back(std::move(out));
        }
        for (Pdu& out : c.encrypted()) {
            to_board.push_back(std::move(out));
        }
        pump();
    }
    // Finished is not enough: a usable bond needs the board's LTK and both identities. The reason
    // comes from the board's party first, then from the central's, and is 0x08, unspecified, when
    // neither gives one.
    if (!b.complete() || !c.complete() || !b.local_keys().ltk || !c.peer_keys().identity ||
        !b.peer_keys().identity) {
        *failure = b.failure_reason() != 0 ? b.failure_reason()
                                           : (c.failure_reason() != 0 ? c.failure_reason() : 0x08);
        return std::nullopt;
    }
    Bond keys;
    const LongTermKey& board_ltk = *b.local_keys().ltk;
    keys.peer_identity = c.peer_keys().identity->address.address;
    keys.peer_irk = c.peer_keys().identity->irk;
    keys.ltk = board_ltk.ltk;
    keys.ediv = board_ltk.ediv;
    keys.rand = board_ltk.rand;
    keys.own_irk = central.irk;
    // The central's own LTK is optional; without it own_ltk stays all zero.
    if (c.local_keys().ltk) {
        keys.own_ltk = c.local_keys().ltk->ltk;
    }
    return keys;
}

// Waits out the pairing time, then runs the exchange and reports one of two results: a failed
// event with the SMP reason, or the start of encryption with the new keys. If the link closes
// during the wait, nothing is reported.
void Host::finish_pairing(uint64_t link_id, uint8_t io_capability, bool mitm) {
    later(kPairingTime, link_id, [this, io_capability, mitm] {
        Central::Impl& central = *link->central;
        uint8_t failure = 0x05;  // pairing not supported: the central refuses
        std::optional<Bond> keys;
        if (!central.refuse_pairing) {
            keys = run_pairing(central, io_capability, mitm, &failure);
        }
        if (!keys) {
            central.pairing = false;
            central.pairing_failed = true;
            rsi_bt_event_smp_failed_t failed{};
            std::memcpy(failed.dev_addr, link->peer.data(), 6);
            post(NwpBleGroupSmp, NwpBleSmpFailed, failure, &failed, sizeof(failed));
            return;
        }
        // Taken once the keys exist, so a pairing that fails earlier leaves the override for the
        // next encryption.
        const uint16_t status = next_encryption_status.value_or(0);
        next_encryption_status.reset();
        encryption_started(*link, *keys, status, true);
        // The central has its own copy by now if encryption succeeded, so the local keys are
        // wiped.
        keys->ltk.fill(0);
        keys->own_ltk.fill(0);
    });
}

// Common end of a pairing (first is true) and of a reconnection with a bond (first is false). Both
// post the encryption event; only a successful pairing goes on to store the bond and send the
// security keys.
void Host::encryption_started(Link& l, const Bond& keys, uint16_t status, bool first) {
    Central::Impl& central = *l.central;
    rsi_bt_event_encryption_enabled_t record{};
    std::memcpy(record.dev_addr, l.peer.data(), 6);
    record.enabled = status == 0 ? 1 : 0;
    record.localediv = keys.ediv;
    std::memcpy(record.localrand, keys.rand.data(), 8);
    std::memcpy(record.localltk, keys.ltk.data(), 16);
    record.dev_addr_type = l.peer_type;
    post(NwpBleGroupSmp, NwpBleSmpEncryptStarted, status, &record, sizeof(record));
    std::memset(&record, 0, sizeof(record));
    central.pairing = false;
    if (status != 0) {
        // The bond is stored further down, so a failed first encryption leaves any earlier bond as
        // it was.
        central.pairing_failed = first;
        return;
    }
    l.encrypted = true;
    central.encrypted = true;
    if (!first) {
        return;
    }
    central.bond = keys;
    // What the firmware must store to recognise the central later: its IRK and identity address,
    // along with its own key material. Posted 30 ms after the encryption event, as key
    // distribution follows encryption.
    rsi_bt_event_le_security_keys_t security{};
    std::memcpy(security.dev_addr, l.peer.data(), 6);
    std::memcpy(security.local_irk, privacy.local_irk.data(), 16);
    std::memcpy(security.remote_irk, central.irk.data(), 16);
    security.remote_ediv = static_cast<uint16_t>(central.next_random());
    central.random_fill(security.remote_rand, 8);
    std::memcpy(security.remote_ltk, keys.own_ltk.data(), 16);
    security.Identity_addr_type = 0;
    std::memcpy(security.Identity_addr, central.identity.data(), 6);
    security.dev_addr_type = l.peer_type;
    post(NwpBleGroupSmp, NwpBleSmpSecurityKeys, 0, &security, sizeof(security),
         kEncryptionTime);
    std::memset(&security, 0, sizeof(security));
}

int32_t Host::smp(const NwpBleCall& call, std::string& args) {
    Link* l = link_for(call.addr);
    if (l == nullptr) {
        return kStatusNoConnection;
    }
    args = "io " + std::to_string(call.u8a) + " mitm " + std::to_string(call.u8b);
    switch (call.call) {
        case NwpBleCallPairResponse:
            // Accepted once per Pairing Request. A second response, or one without a request, is
            // invalid and starts nothing.
            if (!l->pairing_requested) {
                return kStatusInvalid;
            }
            l->pairing_requested = false;
            finish_pairing(l->id, call.u8a, call.u8b != 0);
            return 0;
        case NwpBleCallPairRequest: {
            // A security request: the central answers with its Pairing Request.
            const uint64_t id = l->id;
            later(kEncryptionTime, id, [this] {
                if (!link->central->refuse_pairing) {
                    start_pairing(*link);
                } else {
                    link->central->pairing_failed = true;
                    rsi_bt_event_smp_failed_t failed{};
                    std::memcpy(failed.dev_addr, link->peer.data(), 6);
                    post(NwpBleGroupSmp, NwpBleSmpFailed, 0x05, &failed, sizeof(failed));
                }
            });
            return 0;
        }
        case NwpBleCallLtkReply: {
            args = "type " + std::to_string(call.u8a);
            if (!l->ltk_requested) {
                return kStatusInvalid;
            }
            l->ltk_requested = false;
            Central::Impl& central = *l->central;
            // Either the firmware has no key or the central has no bond. The link stays open and
            // unencrypted, and no encryption event is posted.
            if (call.u8a == 0 || !central.bond) {
                central.encrypted = false;
                return 0;  // negative: the central's encryption request is refused
            }
            Key given;
            std::memcpy(given.data(), call.data, 16);
            const bool same = call.length >= 16 && given == central.bond->ltk;
            std::fill(given.begin(), given.end(), 0);
            // The right key gives 0 unless an override is set. A wrong key gives 0x06, and an
            // override of 0 cannot turn it into success: the check below puts 0x06 back. Any other
            // override is reported as given.
            uint16_t status = next_encryption_status.value_or(same ? 0 : kStatusKeyMissing);
            next_encryption_status.reset();
            if (!same && status == 0) {
                status = kStatusKeyMissing;
            }
            const uint64_t id = l->id;
            later(kEncryptionTime, id, [this, status] {
                encryption_started(*link, *link->central->bond, status, false);
            });
            return 0;
        }
        default:
            return kStatusInvalid;
    }
}

}  // namespace

// ---- the central's side

uint64_t Central::Impl::next_random() {
    uint64_t z = (random_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void Central::Impl::random_fill(uint8_t* out, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(next_random());
    }
}

void Central::Impl::answer(uint8_t error, std::vector<uint8_t> data) {
    // Cleared first so that the next request can be made. The answer is then copied to result
    // before it is moved into the history; the other way round, result would lose its data.
    request_pending = false;
    AttResult r{error, std::move(data), Board::get().now()};
    result = r;
    results.push_back(std::move(r));
}

namespace detail {

void central_added(Central::Impl& central) {
    central.number = static_cast<unsigned>(host_instance().centrals.size()) + 1;
    host_instance().centrals.push_back(&central);
}

// Drops the link before the central goes, which makes later discard any work holding a reference
// to it. Taking it off the list does the same for a connection attempt still waiting in connect.
void central_removed(Central::Impl& central) {
    Host& h = host_instance();
    if (h.link && h.link->central == &central) {
        h.link.reset();
    }
    std::erase(h.centrals, &central);
}

std::optional<AdvertisingReport> scan(Central::Impl& central) {
    Host& h = host_instance();
    if (!h.adv.enabled || !Processor::get().running()) {
        return std::nullopt;
    }
    AdvertisingReport report;
    report.address = h.address_now();
    report.data = h.adv.data;
    // Bit 1 of the event properties marks the advertising as scannable. The advertising data
    // itself is received even when the filter turns the scan request away.
    if ((h.adv.params.adv_event_prop & 0x02u) != 0 && h.filter_allows(central, false)) {
        report.scan_response_received = true;
        report.scan_response = h.adv.scan_response;
    }
    // Uses the board's IRK from the bond, as a phone would, so the report names the board even
    // after its private address has changed.
    if (central.bond && rpa_matches(central.bond->peer_irk, report.address)) {
        report.resolved_identity = central.bond->peer_identity;
    }
    return report;
}

// False means the attempt could not start; true means it was sent, not that it succeeded. Success
// shows in connected() about 5 ms of board time later.
bool connect(Central::Impl& central) {
    Host& h = host_instance();
    if (central.connected || central.connecting || !h.adv.enabled || h.link ||
        (h.adv.params.adv_event_prop & 0x01u) == 0) {
        return false;
    }
    if (!h.filter_allows(central, true)) {
        return true;  // the board ignores it: no connection ever opens
    }
    central.connecting = true;
    Central::Impl* who = &central;
    Processor::get().schedule(kConnectTime, [&h, who] {
        // The central may have gone meanwhile.
        if (std::find(h.centrals.begin(), h.centrals.end(), who) == h.centrals.end()) {
            return;
        }
        who->connecting = false;
        // Things may have changed in those 5 ms: the firmware may have stopped advertising, or
        // another central may have connected first. The attempt then ends quietly and the central
        // may try again.
        if (h.adv.enabled && !h.link) {
            h.open_link(*who);
        }
    });
    return true;
}

void disconnect(Central::Impl& central, uint8_t reason) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central) {
        return;
    }
    h.close_link(reason);
}

// Reads the table directly, taking no air time and causing no events.
GattTable discover(const Central::Impl& central) {
    Host& h = host_instance();
    GattTable table;
    if (!h.link || h.link->central != &central) {
        return table;
    }
    for (size_t i = 0; i < h.attributes.size(); ++i) {
        const host::Attribute& a = h.attributes[i];
        // A service declaration carries its own handle as its service. Its end is the highest
        // handle belonging to it: a service at 10 with attributes 11 to 14 is reported as 10 to
        // 14.
        if (a.handle == a.service) {
            uint16_t end = a.handle;
            for (const host::Attribute& b : h.attributes) {
                if (b.service == a.handle) {
                    end = std::max(end, b.handle);
                }
            }
            table.services.push_back({a.handle, end, a.value});
        } else if (a.type == std::vector<uint8_t>{0x03, 0x28} && a.value.size() >= 5) {
            table.characteristics.push_back(
                {a.handle, static_cast<uint16_t>(a.value[2] | a.value[3] << 8), a.value[0],
                 std::vector<uint8_t>(a.value.begin() + 4, a.value.end())});
        } else if (i > 0 && h.attributes[i - 1].type != std::vector<uint8_t>{0x03, 0x28}) {
            table.descriptors.push_back({a.handle, a.type});
        }
    }
    return table;
}

bool read(Central::Impl& central, uint16_t handle, uint16_t offset) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central || central.request_pending) {
        return false;
    }
    central.request_pending = true;
    Link& l = *h.link;
    const host::Attribute* a = h.find(handle);
    // Only attributes with a bitmap of 0x11 are read through the firmware. For the others, and for
    // an unknown handle, the host answers by itself and the firmware sees nothing.
    if (a == nullptr || a->config_bitmap != 0x11) {
        uint8_t error = a == nullptr ? kAttErrorInvalidHandle : 0;
        std::vector<uint8_t> data;
        // An offset equal to the size is allowed and reads zero bytes; one beyond it is an error.
        // A 30-byte value at MTU 23 comes as 22 bytes from offset 0 and the remaining 8 from
        // offset 22.
        if (a != nullptr && offset > a->value.size()) {
            error = kAttErrorInvalidOffset;
        } else if (a != nullptr) {
            data.assign(a->value.begin() + offset,
                        a->value.begin() + std::min<size_t>(a->value.size(), offset + l.mtu - 1u));
        }
        h.later(h.value_air_time(4), l.id, [&central, error, data] {
            central.answer(error, data);
        });
        return true;
    }
    // From here the firmware owes the answer. The central's request_pending stays set until
    // att_response delivers it, or until the link ends.
    l.att_pending = offset != 0 ? kAttReadBlobRequest : kAttReadRequest;
    l.att_handle = handle;
    rsi_ble_read_req_t record{};
    std::memcpy(record.dev_addr, l.peer.data(), 6);
    record.handle = handle;
    record.type = offset != 0 ? 1 : 0;
    record.offset = offset;
    h.post(NwpBleGroupGatt, NwpBleGattReadRequest, 0, &record, sizeof(record),
           h.value_air_time(4));
    return true;
}

// The write event of what the central wrote on the link, as it reaches the
// board after the value's air time.
static void post_write_event(Host& h, uint16_t handle, const std::vector<uint8_t>& data,
                             uint8_t packet_type) {
    rsi_ble_event_write_t record{};
    std::memcpy(record.dev_addr, h.link->peer.data(), 6);
    record.pkt_type = packet_type;
    // The handle goes low byte first: 0x0123 becomes 23 01.
    record.handle[0] = static_cast<uint8_t>(handle);
    record.handle[1] = static_cast<uint8_t>(handle >> 8);
    record.length = static_cast<uint8_t>(std::min<size_t>(data.size(), 255));
    std::copy_n(data.begin(), std::min<size_t>(data.size(), sizeof(record.att_value)), record.att_value);
    h.post(NwpBleGroupGatt, NwpBleGattWrite, 0, &record, sizeof(record),
           h.value_air_time(data.size()));
}

// Type 2 in the event is a write request, which the firmware must answer; type 1 is a write
// command without an answer. A command may be sent while a request is pending, as it does not take
// the central's one request slot.
bool write(Central::Impl& central, uint16_t handle, const std::vector<uint8_t>& data,
           bool with_response) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central || (with_response && central.request_pending)) {
        return false;
    }
    Link& l = *h.link;
    // The same limit as for a notification: the MTU less opcode and handle. Longer data must go
    // through prepare_write.
    if (data.size() > l.mtu - 3u) {
        return false;
    }
    const host::Attribute* a = h.find(handle);
    if (a == nullptr || a->config_bitmap != 0x11) {
        // A request gets an error back. A command has no answer in ATT, so it is dropped, and the
        // call still returns true because it was sent.
        if (with_response) {
            central.request_pending = true;
            const uint8_t error = a == nullptr ? kAttErrorInvalidHandle : kAttErrorWriteNotPermitted;
            h.later(h.value_air_time(4), l.id, [&central, error] { central.answer(error, {}); });
        }
        return true;
    }
    if (with_response) {
        central.request_pending = true;
        l.att_pending = kAttWriteRequest;
        l.att_handle = handle;
    }
    post_write_event(h, handle, data, with_response ? 2 : 1);
    return true;
}

bool prepare_write(Central::Impl& central, uint16_t handle, uint16_t offset,
                   const std::vector<uint8_t>& data) {
    Host& h = host_instance();
    // The bound protects the copy into the fixed array of the event record below, which is not
    // clipped.
    if (!h.link || h.link->central != &central || data.size() > RSI_BLE_ATT_MAX_DATA_LEN) {
        return false;
    }
    rsi_ble_event_prepare_write_t record{};
    std::memcpy(record.dev_addr, h.link->peer.data(), 6);
    record.handle[0] = static_cast<uint8_t>(handle);
    record.handle[1] = static_cast<uint8_t>(handle >> 8);
    record.offset[0] = static_cast<uint8_t>(offset);
    record.offset[1] = static_cast<uint8_t>(offset >> 8);
    record.length = static_cast<uint16_t>(data.size());
    std::copy(data.begin(), data.end(), record.att_value);
    h.post(NwpBleGroupGatt, NwpBleGattPrepareWrite, 0, &record, sizeof(record),
           h.value_air_time(data.size()));
    return true;
}

bool execute_write(Central::Impl& central, bool commit) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central) {
        return false;
    }
    rsi_ble_execute_write_t record{};
    std::memcpy(record.dev_addr, h.link->peer.data(), 6);
    // 1 carries out the queued writes and 0 cancels them. The host keeps no queue; collecting the
    // parts is up to the firmware.
    record.exeflag = commit ? 1 : 0;
    h.post(NwpBleGroupGatt, NwpBleGattExecuteWrite, 0, &record, sizeof(record),
           h.value_air_time(1));
    return true;
}

bool send_value(Central::Impl& central, uint16_t handle, const std::vector<uint8_t>& data,
                uint8_t packet_type) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central || data.size() > h.link->mtu - 3u) {
        return false;
    }
    post_write_event(h, handle, data, packet_type);
    return true;
}

bool confirm(Central::Impl& central) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central) {
        return false;
    }
    // Takes the oldest indication not yet confirmed, one per call. The pending flag is cleared and
    // the firmware told only after the confirmation's air time, so a new indication is refused
    // until then.
    for (Received& r : central.received) {
        if (r.indication && !r.confirmed) {
            r.confirmed = true;
            Link& l = *h.link;
            rsi_ble_set_att_resp_t record{};
            std::memcpy(record.dev_addr, l.peer.data(), 6);
            h.later(h.value_air_time(0), l.id, [&h, record]() mutable {
                h.link->indication_pending = false;
                h.post(NwpBleGroupGatt, NwpBleGattIndicateConfirm, 0, &record, sizeof(record));
            });
            return true;
        }
    }
    return false;
}

void request_mtu(Central::Impl& central, uint16_t mtu) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central) {
        return;
    }
    // Kept between 23 and 517: a request for 10 gives 23 and one for 600 gives 517. The new size
    // takes effect at once, before the event is posted to the firmware.
    h.link->mtu = std::max<uint16_t>(23, std::min(mtu, kLocalMtu));
    rsi_ble_event_mtu_t record{};
    std::memcpy(record.dev_addr, h.link->peer.data(), 6);
    record.mtu_size = h.link->mtu;
    h.post(NwpBleGroupGatt, NwpBleGattMtu, 0, &record, sizeof(record));
}

// Also the last step of the firmware's own PHY request. 2M is used only when asked for and
// supported by the central; anything else becomes 1M. The event is posted even if nothing changed.
void request_phy(Central::Impl& central, uint8_t tx, uint8_t rx) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central) {
        return;
    }
    const bool two_m = central.options.le_2m;
    h.link->tx_phy = (tx == 2 && two_m) ? 2 : 1;
    h.link->rx_phy = (rx == 2 && two_m) ? 2 : 1;
    rsi_ble_event_phy_update_t record{};
    std::memcpy(record.dev_addr, h.link->peer.data(), 6);
    record.TxPhy = h.link->tx_phy;
    record.RxPhy = h.link->rx_phy;
    h.post(NwpBleGroupGap, NwpBleGapPhyUpdate, 0, &record, sizeof(record));
}

void request_data_length(Central::Impl& central, uint16_t octets) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central) {
        return;
    }
    const uint16_t o = central.options.data_length ? std::clamp<uint16_t>(octets, 27, 251) : 27;
    h.link->tx_octets = o;
    h.link->rx_octets = o;
    rsi_ble_event_data_length_update_t record{};
    std::memcpy(record.dev_addr, h.link->peer.data(), 6);
    // Air time in microseconds at 1M: payload plus 14 bytes of framing, 8 us each. 27 octets give
    // 328 and 251 give 2120.
    const uint16_t time = static_cast<uint16_t>((o + 14) * 8);
    record.MaxTxOctets = o;
    record.MaxTxTime = time;
    record.MaxRxOctets = o;
    record.MaxRxTime = time;
    h.post(NwpBleGroupGap, NwpBleGapDataLength, 0, &record, sizeof(record));
}

void update_connection(Central::Impl& central, uint16_t interval, uint16_t latency,
                       uint16_t timeout) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central) {
        return;
    }
    // Stored as given. link_procedure reads the interval, so it also changes how long later PHY
    // and data length procedures take.
    h.link->interval = interval;
    h.link->latency = latency;
    h.link->timeout = timeout;
    rsi_ble_event_conn_update_t record{};
    std::memcpy(record.dev_addr, h.link->peer.data(), 6);
    record.conn_interval = interval;
    record.conn_latency = latency;
    record.timeout = timeout;
    h.post(NwpBleGroupGap, NwpBleGapConnUpdate, 0, &record, sizeof(record));
}

// False when a pairing is already running. True means the request went to the firmware; the result
// shows later in the bond or in pairing_failed.
bool pair(Central::Impl& central) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central || central.pairing) {
        return false;
    }
    central.pairing_failed = false;
    h.start_pairing(*h.link);
    return true;
}

bool encrypt(Central::Impl& central) {
    Host& h = host_instance();
    if (!h.link || h.link->central != &central || !central.bond) {
        return false;
    }
    Link& l = *h.link;
    // Must be set for the firmware's key reply to be accepted. The event carries EDIV and Rand
    // from the bond, by which the firmware finds the matching key.
    l.ltk_requested = true;
    rsi_bt_event_le_ltk_request_t record{};
    std::memcpy(record.dev_addr, l.peer.data(), 6);
    record.localediv = central.bond->ediv;
    std::memcpy(record.localrand, central.bond->rand.data(), 8);
    record.dev_addr_type = l.peer_type;
    h.post(NwpBleGroupSmp, NwpBleSmpLtkRequest, 0, &record, sizeof(record), kEncryptionTime);
    return true;
}

}  // namespace detail

// ---- the test API

namespace host {

const std::vector<CallRecord>& calls() { return host_instance().calls; }

size_t call_count(const std::string& name) {
    const auto& all = host_instance().calls;
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const CallRecord& r) { return r.name == name; }));
}

void clear_calls() { host_instance().calls.clear(); }

// Replaces an earlier delay for the same name rather than adding to it.
void delay_next(const std::string& name, Time delay, unsigned count) {
    host_instance().delays[name] = {delay, count};
}

unsigned registered_slots(NwpBleGroup group) {
    return static_cast<unsigned>(__builtin_popcount(host_instance().slots[group]));
}

// With a mask of binary 0100, slot 2 gives true and slot 1 gives false.
bool slot_registered(NwpBleGroup group, unsigned slot) {
    return (host_instance().slots[group] >> slot & 1u) != 0;
}

bool enabled() { return Processor::get().running() && host_instance().coex == kCoexWlanBle; }

Address public_address() { return to_address(nwp_flash_identity().ble_public_address); }

const Advertising& advertising() { return host_instance().adv; }

// May make a new private address when the current one has expired or was invalidated, so this call
// can change state.
Address air_address() { return host_instance().address_now(); }

std::vector<std::pair<uint8_t, Address>> accept_list() { return host_instance().accept; }

const Privacy& privacy() { return host_instance().privacy; }

// The late time matters only with the answer Late; Accept takes the normal two connection events.
void set_phy_answer(Answer answer, Time late) {
    host_instance().phy_answer = answer;
    host_instance().phy_late = late;
}

void set_data_length_answer(Answer answer, Time late) {
    host_instance().length_answer = answer;
    host_instance().length_late = late;
}

void set_next_connection_status(uint16_t status) {
    host_instance().next_connection_status = status;
}

void set_next_encryption_status(uint16_t status) {
    host_instance().next_encryption_status = status;
}

bool connected() { return host_instance().link.has_value(); }

// A copy of the link's state at this moment; it does not follow later changes.
std::optional<LinkState> link() {
    const auto& l = host_instance().link;
    if (!l) {
        return std::nullopt;
    }
    return LinkState{l->mtu,      l->tx_phy,  l->rx_phy,       l->tx_octets,
                     l->rx_octets, l->interval, l->latency,     l->timeout,
                     l->encrypted, l->notify_pool, l->notify_in_flight, l->indication_pending};
}

// Posts the event without a refused notification before it. With no link, the address and the
// buffer count are zero.
void post_more_data() {
    Host& h = host_instance();
    rsi_ble_event_le_dev_buf_ind_t record{};
    if (h.link) {
        std::memcpy(record.dev_addr, h.link->peer.data(), 6);
        record.avail_buf_cnt = static_cast<uint8_t>(h.link->notify_pool - h.link->notify_in_flight);
    }
    h.post(NwpBleGroupGapExtended, NwpBleGapExtMoreData, 0, &record, sizeof(record));
}

Time value_air_time(size_t value_bytes) { return host_instance().value_air_time(value_bytes); }

void post_event(NwpBleGroup group, unsigned slot, uint16_t argument,
                const std::vector<uint8_t>& record) {
    host_instance().post(static_cast<uint8_t>(group), static_cast<uint8_t>(slot), argument,
                         record.data(), record.size());
}

const std::vector<Attribute>& attributes() { return host_instance().attributes; }

// Null for an unknown handle. The pointer is into the table and becomes invalid when attributes
// are added or cleared.
const Attribute* attribute(uint16_t handle) { return host_instance().find(handle); }

std::string uuid_text(const std::vector<uint8_t>& air) {
    std::string text;
    char byte[3];
    // Air order is least significant byte first, so the text runs backwards: 0F 18 becomes 180F. A
    // 16-byte UUID gets dashes after 4, 6, 8 and 10 bytes, the usual 8-4-4-4-12 form.
    for (size_t i = air.size(); i-- > 0;) {
        std::snprintf(byte, sizeof(byte), "%02X", air[i]);
        text += byte;
        const size_t done = air.size() - i;
        if (air.size() == 16 && (done == 4 || done == 6 || done == 8 || done == 10)) {
            text += '-';
        }
    }
    return text;
}

const std::vector<std::string>& att_violations() { return host_instance().violations; }

// Between tests: clears the board's state through power_reset, then what outlives a power cycle,
// such as the log, delays, slot masks and overrides. Centrals stay registered, and the random
// state and link ids run on.
void reset() {
    Host& h = host_instance();
    h.power_reset();
    h.calls.clear();
    h.delays.clear();
    std::fill(std::begin(h.slots), std::end(h.slots), 0);
    h.phy_answer = Answer::Accept;
    h.length_answer = Answer::Accept;
    h.next_connection_status.reset();
    h.next_encryption_status.reset();
    h.violations.clear();
}

}  // namespace host
}  // namespace sim::nwp::ble

extern "C" void nwp_ble_note_registration(uint8_t group, uint32_t slot_mask) {
    // The group is an array index, so an unknown one is ignored. The mask replaces the previous
    // one and must name all slots registered in the group, not just the new ones.
    if (group < NwpBleGroupCount) {
        sim::nwp::ble::host_instance().slots[group] = slot_mask;
    }
}
