// The processor's Wi-Fi function (the station) and the air it lives in.
#include "nwp_air.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "nwp_processor.h"
#include "sim/board.h"
#include "sl_wifi_types.h"

namespace sim::nwp::air {
namespace {

// These delays are board time, handed to respond, schedule and post_event, so a caller waits for
// them on the simulated clock only.
constexpr Time kInitCost = 5 * kMillisecond;
constexpr Time kScanStartCost = 1 * kMillisecond;
constexpr Time kScanTime = 1200 * kMillisecond;
constexpr Time kJoinTime = 300 * kMillisecond;
constexpr Time kNoApTime = 1000 * kMillisecond;  // the probe scan of a join finding nothing
constexpr Time kDisconnectCost = 20 * kMillisecond;
constexpr Time kFrameTransferBase = 20 * kMicrosecond;
// A 1500-byte frame costs 20 us plus 1500 times 10 ns, 35 us in all, before its air time.
constexpr Time kFrameTransferPerByte = 10 * kNanosecond;
constexpr uint32_t kDefaultScanIntervalS = 3;

constexpr uint8_t kStateAssociated = 0x80;
constexpr uint8_t kStateUnassociated = 0x90;
constexpr uint8_t kStateDeauthenticated = 0x00;
constexpr uint8_t kReasonNone = 0;
constexpr uint8_t kReasonNoResponse = 1;
constexpr uint8_t kReasonAuthFailed = 2;
constexpr uint8_t kReasonNoAp = 3;
constexpr uint8_t kReasonUserRequest = 6;

// The position is the security value that parse_security returns, so "wpa3" gives 7. Reordering
// the names changes what they mean.
const char* const kSecurityNames[] = {
    "open", "wpa", "wpa2", "wep", "wpa-enterprise", "wpa2-enterprise", "wpa-wpa2",
    "wpa3", "wpa3-transition", "wpa3-enterprise", "wpa3-transition-enterprise",
};

// Overwrites the characters first, because clear() alone only sets the length to zero and leaves
// the old text in the buffer. Copies of the string need their own call.
void secure_clear(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// The one station, driven by the processor's commands and by the test functions at the end. A join
// makes it Associated, lose() makes it Rejoining, and rejoin() brings it back or, once its
// attempts are used up, leaves it Idle. Delayed work goes through the processor's schedule, so a
// state may have changed by the time a callback runs.
class Station final : public Module {
  public:
    Station();

    void on_start() override { reset(); }
    void on_stop() override { reset(); }

    // Belongs to the test and survives reset(), as do the settings below it.
    std::vector<AccessPoint> aps;
    bool echo_group_frames = false;
    unsigned refusals = 0;
    // Used once, when a scan ends rather than when it starts, so a scan already running takes it
    // too.
    std::optional<std::pair<sl_status_t, std::vector<uint8_t>>> scan_failure;
    std::optional<sl_status_t> scan_start_status;
    // Grows with each frame that reaches the air's far side, until the test clears it.
    std::vector<std::vector<uint8_t>> from_station;
    std::function<void(const std::vector<uint8_t>&)> sink;
    Mac mac = {0x02, 0x17, 0x91, 0x00, 0x00, 0x01};

    bool associated() const { return state_ == State::Associated; }
    const std::string& joined() const { return ssid_; }
    void lose(uint8_t reason_state, uint8_t reason);
    void passphrase_changed(const std::string& ssid);
    void report(uint8_t state_code, uint8_t reason_code, Time after = 0);
    bool deliver_to_station(const std::vector<uint8_t>& frame, std::optional<uint16_t> word);

  private:
    // Rejoining still holds the SSID and pass phrase, but counts as not connected for commands and
    // frames.
    enum class State { Idle, Associated, Rejoining };

    void reset();
    AccessPoint* find(const std::string& ssid);
    sl_status_t check_credentials(const AccessPoint& ap, uint8_t security,
                                  const std::string& passphrase) const;
    void handle_scan(Command& command);
    void handle_scan_results(Command& command);
    void handle_join(Command& command);
    void handle_disconnect(Command& command);
    void handle_interface_info(Command& command);
    void handle_signal_strength(Command& command);
    void handle_send_frame(Command& command);
    void schedule_rejoin();
    void rejoin(uint64_t generation);
    void associate(const AccessPoint& ap, Time after);
    void transmit(std::vector<uint8_t> frame, Time after);
    Time air_slot(size_t bytes);

    State state_ = State::Idle;
    std::string ssid_;
    std::string passphrase_;  // kept for rejoins, cleared on leave
    uint8_t security_ = 0;
    // Raised by a join that drops an earlier state, by a disconnect, a loss, an association and a
    // reset. A scheduled rejoin carries the value it was made with and does nothing when the two
    // differ.
    uint64_t generation_ = 0;
    uint32_t retries_ = 0;
    // A retry limit of 0xFFFFFFFF means rejoining without end. The scan interval is the number of
    // seconds before each rejoin attempt.
    sl_wifi_advanced_client_configuration_t advanced_{0xFFFFFFFFu, kDefaultScanIntervalS, 40, 0};
    std::vector<sl_wifi_extended_scan_result_t> store_;
    // When the last reserved air slot ends. Both directions share it, so frames to and from the
    // station queue behind each other.
    Time air_free_at_ = 0;
};

// Built on first use, which lets other static initialisers call it without depending on the order
// of construction.
Station& station() {
    static Station instance;
    return instance;
}

// Brought in with the processor's other objects, so the Wi-Fi function is
// there whenever the processor is.
const bool registered = (station(), true);

// The handlers capture this, which holds because the only instance is static.
Station::Station() {
    Processor& processor = Processor::get();
    processor.add_module(*this);
    processor.on_command(NwpCommandInit, [](Command& command) {
        Processor::get().respond(command, SL_STATUS_OK, {}, kInitCost);
    });
    processor.on_command(NwpCommandSetAdvancedClientConfig, [this](Command& command) {
        // The payload is copied as a whole structure, so any other size is refused and the earlier
        // settings stay.
        if (command.payload.size() != sizeof(advanced_)) {
            Processor::get().respond(command, SL_STATUS_INVALID_PARAMETER);
            return;
        }
        std::memcpy(&advanced_, command.payload.data(), sizeof(advanced_));
        Processor::get().respond(command, SL_STATUS_OK);
    });
    processor.on_command(NwpCommandGetMacAddress, [this](Command& command) {
        Processor::get().respond(command, SL_STATUS_OK, std::vector<uint8_t>(mac.begin(), mac.end()));
    });
    processor.on_command(NwpCommandScan, [this](Command& command) { handle_scan(command); });
    processor.on_command(NwpCommandGetScanResults,
                         [this](Command& command) { handle_scan_results(command); });
    processor.on_command(NwpCommandFlushScanResults, [this](Command& command) {
        store_.clear();
        Processor::get().respond(command, SL_STATUS_OK);
    });
    processor.on_command(NwpCommandJoin, [this](Command& command) { handle_join(command); });
    processor.on_command(NwpCommandDisconnect,
                         [this](Command& command) { handle_disconnect(command); });
    processor.on_command(NwpCommandGetInterfaceInfo,
                         [this](Command& command) { handle_interface_info(command); });
    processor.on_command(NwpCommandGetSignalStrength,
                         [this](Command& command) { handle_signal_strength(command); });
    processor.on_command(NwpCommandSendFrame,
                         [this](Command& command) { handle_send_frame(command); });
}

// Runs at both start and stop. Raising the generation disarms rejoins still scheduled from the
// earlier run.
void Station::reset() {
    state_ = State::Idle;
    ++generation_;
    ssid_.clear();
    secure_clear(passphrase_);
    store_.clear();
    advanced_ = {0xFFFFFFFFu, kDefaultScanIntervalS, 40, 0};
}

// Returns null when no entry matches. The pointer goes into aps, so it must not be kept across a
// change of that list.
AccessPoint* Station::find(const std::string& ssid) {
    auto at = std::find_if(aps.begin(), aps.end(),
                           [&](const AccessPoint& ap) { return ap.ssid == ssid; });
    return at == aps.end() ? nullptr : &*at;
}

// Modes are compared only as open or not; beyond that the pass phrase decides. An open request to
// a WPA2 access point fails, and a WPA2 request with the right phrase passes.
sl_status_t Station::check_credentials(const AccessPoint& ap, uint8_t security,
                                       const std::string& passphrase) const {
    if (ap.security == SL_WIFI_OPEN && security == SL_WIFI_OPEN) {
        return SL_STATUS_OK;
    }
    // Selects only which failure status is given; the transition modes get the pre-shared key one.
    const bool wpa3 = ap.security == SL_WIFI_WPA3 || ap.security == SL_WIFI_WPA3_ENTERPRISE;
    if (security == SL_WIFI_OPEN || passphrase != ap.passphrase) {
        return wpa3 ? SL_STATUS_SI91X_WPA3_AUTH_FAILED
                    : SL_STATUS_SI91X_INVALID_PSK_LENGTH_OR_AUTH_FAILED;
    }
    return SL_STATUS_OK;
}

// Looks the access point up by ssid_ at the call, not when the event is due, so ssid_ must be set
// before and cleared after. With no such entry, channel, RSSI and BSSID stay zero. The timestamp
// is also that of the call, without the delay.
void Station::report(uint8_t state_code, uint8_t reason_code, Time after) {
    sl_wifi_module_state_stats_t record{};
    record.timestamp = static_cast<uint32_t>(clock().now() / kMillisecond);
    record.state_code = state_code;
    record.reason_code = reason_code;
    if (const AccessPoint* ap = find(ssid_)) {
        record.channel = ap->channel;
        // Sent as a magnitude: -45 dBm becomes 45.
        record.rssi = static_cast<uint8_t>(-ap->rssi_dbm);
        const Mac bssid = bssid_of(*ap);
        std::memcpy(record.bssid, bssid.data(), bssid.size());
    }
    std::vector<uint8_t> data(sizeof(record));
    std::memcpy(data.data(), &record, sizeof(record));
    Processor::get().post_event(NwpEventModuleState, SL_STATUS_OK, std::move(data), after);
}

// Answers in two steps: "in progress" at once, then a scan-done event after kScanTime. The results
// stay in store_ for handle_scan_results to fetch.
void Station::handle_scan(Command& command) {
    Processor& processor = Processor::get();
    if (scan_start_status) {
        processor.respond(command, *scan_start_status, {}, kScanStartCost);
        scan_start_status.reset();
        return;
    }
    processor.respond(command, SL_STATUS_IN_PROGRESS, {}, kScanStartCost);
    processor.schedule(kScanTime, [this] {
        // The list is read when the scan ends, so access points added while it runs are found as
        // well.
        store_.clear();
        for (const AccessPoint& ap : aps) {
            sl_wifi_extended_scan_result_t result{};
            result.rf_channel = ap.channel;
            result.security_mode = ap.security;
            result.rssi = static_cast<uint8_t>(-ap.rssi_dbm);
            // One byte is held back, so the zeroed structure always leaves a terminator after the
            // name.
            std::memcpy(result.ssid, ap.ssid.data(), std::min(ap.ssid.size(), sizeof(result.ssid) - 1));
            const Mac bssid = bssid_of(ap);
            std::memcpy(result.bssid, bssid.data(), bssid.size());
            store_.push_back(result);
        }
        // The results are dropped along with the failure, so a later fetch finds none.
        if (scan_failure) {
            auto failure = std::move(*scan_failure);
            scan_failure.reset();
            store_.clear();
            Processor::get().post_event(NwpEventScanDone, failure.first, std::move(failure.second));
            return;
        }
        // The success event carries only the number of results, as a 32-bit word.
        const uint32_t count = static_cast<uint32_t>(store_.size());
        std::vector<uint8_t> data(sizeof(count));
        std::memcpy(data.data(), &count, sizeof(count));
        Processor::get().post_event(NwpEventScanDone, SL_STATUS_OK, std::move(data));
    });
}

void Station::handle_scan_results(Command& command) {
    // A payload of any other size leaves the limit at 0 and gives an empty answer. With a limit of
    // 3 and five results stored, the first three are sent.
    uint16_t most = 0;
    if (command.payload.size() == sizeof(most)) {
        std::memcpy(&most, command.payload.data(), sizeof(most));
    }
    const size_t count = std::min<size_t>(most, store_.size());
    std::vector<uint8_t> data(count * sizeof(sl_wifi_extended_scan_result_t));
    // With nothing to copy, both vectors may have null data pointers, which memcpy does not allow
    // even for zero bytes.
    if (count != 0) {
        std::memcpy(data.data(), store_.data(), data.size());
    }
    Processor::get().respond(command, SL_STATUS_OK, std::move(data));
}

// Checks the request against the access points and, on success, keeps the credentials that
// rejoin() will need. The answer and the associated report both come after kJoinTime, while the
// state changes at once.
void Station::handle_join(Command& command) {
    Processor& processor = Processor::get();
    NwpJoinRequest join{};
    if (command.payload.size() != sizeof(join)) {
        processor.respond(command, SL_STATUS_INVALID_PARAMETER);
        return;
    }
    std::memcpy(&join, command.payload.data(), sizeof(join));
    // Both lengths come from the request and are cut to the field sizes, so a length of 200 cannot
    // read beyond the array.
    const std::string ssid(reinterpret_cast<const char*>(join.ssid),
                           std::min<size_t>(join.ssid_length, sizeof(join.ssid)));
    std::string passphrase(reinterpret_cast<const char*>(join.passphrase),
                           std::min<size_t>(join.passphrase_length, sizeof(join.passphrase)));
    const uint8_t security = join.security;
    // From here the pass phrase is in the local string, and each return below clears that too.
    std::memset(&join, 0, sizeof(join));
    // A new join gives up the old association or rejoin before looking for the network, so a
    // failed join leaves the station idle. No report is posted for this.
    if (state_ != State::Idle) {
        state_ = State::Idle;
        ++generation_;
    }
    const AccessPoint* ap = find(ssid);
    if (ap == nullptr) {
        secure_clear(passphrase);
        processor.respond(command, SL_STATUS_SI91X_NO_AP_FOUND, {}, kNoApTime);
        return;
    }
    if (ap->silent) {
        secure_clear(passphrase);
        return;  // the caller's time runs out
    }
    // A set join_status replaces the result of the check: success joins even with a wrong pass
    // phrase, and a failure refuses the right one.
    sl_status_t status = ap->join_status.value_or(check_credentials(*ap, security, passphrase));
    if (status == SL_STATUS_OK) {
        // The SSID must be in place before associate(), whose report uses it to find the access
        // point.
        ssid_ = ssid;
        secure_clear(passphrase_);
        passphrase_ = passphrase;
        security_ = security;
        associate(*ap, kJoinTime);
    }
    secure_clear(passphrase);
    processor.respond(command, status, {}, kJoinTime);
}

// Shared by the first join and by rejoins. Resetting the retry count gives the next loss its full
// number of attempts.
void Station::associate(const AccessPoint&, Time after) {
    state_ = State::Associated;
    ++generation_;
    retries_ = 0;
    report(kStateAssociated, kReasonNone, after);
}

void Station::handle_disconnect(Command& command) {
    // A station waiting to rejoin counts as joined here and also gets a report. Disconnecting an
    // idle one only answers OK.
    const bool was_joined = state_ != State::Idle;
    state_ = State::Idle;
    ++generation_;
    if (was_joined) {
        // Comes before the SSID is cleared, or the report would carry no channel or BSSID.
        report(kStateUnassociated, kReasonUserRequest, kDisconnectCost);
    }
    ssid_.clear();
    secure_clear(passphrase_);
    Processor::get().respond(command, SL_STATUS_OK, {}, kDisconnectCost);
}

void Station::handle_interface_info(Command& command) {
    // Null also when the joined access point is no longer in the list, which is then answered as
    // not connected.
    const AccessPoint* ap = associated() ? find(ssid_) : nullptr;
    if (ap == nullptr) {
        Processor::get().respond(command, SL_STATUS_WIFI_NOT_CONNECTED);
        return;
    }
    sl_wifi_interface_info_t info{};
    info.wlan_state = 1;
    info.channel_number = ap->channel;
    std::memcpy(info.ssid, ap->ssid.data(), std::min(ap->ssid.size(), sizeof(info.ssid) - 1));
    std::memcpy(info.mac_address, mac.data(), mac.size());
    info.sec_type = ap->security;
    const Mac bssid = bssid_of(*ap);
    std::memcpy(info.bssid, bssid.data(), bssid.size());
    std::vector<uint8_t> data(sizeof(info));
    std::memcpy(data.data(), &info, sizeof(info));
    Processor::get().respond(command, SL_STATUS_OK, std::move(data));
}

void Station::handle_signal_strength(Command& command) {
    const AccessPoint* ap = associated() ? find(ssid_) : nullptr;
    if (ap == nullptr) {
        Processor::get().respond(command, SL_STATUS_WIFI_NOT_CONNECTED);
        return;
    }
    // Widened to a signed 32-bit value that keeps its sign, unlike the magnitude in reports and
    // scan results.
    const int32_t rssi = ap->rssi_dbm;
    std::vector<uint8_t> data(sizeof(rssi));
    std::memcpy(data.data(), &rssi, sizeof(rssi));
    Processor::get().respond(command, SL_STATUS_OK, std::move(data));
}

// Reserves the next free stretch of air and returns the delay from now until it ends. Two
// 1500-byte frames sent at the same moment on idle air get about 242 us and 484 us. Each call
// moves the reservation on, so call it once per frame.
Time Station::air_slot(size_t bytes) {
    const Time start = std::max(clock().now(), air_free_at_);
    air_free_at_ = start + airtime_ps(bytes);
    return air_free_at_ - clock().now();
}

// The transfer cost applies to every answer, refusals included. OK means that the processor took
// the frame; it reaches the far side later.
void Station::handle_send_frame(Command& command) {
    Processor& processor = Processor::get();
    const Time transfer = kFrameTransferBase + kFrameTransferPerByte * command.payload.size();
    if (!associated()) {
        processor.respond(command, SL_STATUS_WIFI_NOT_CONNECTED, {}, transfer);
        return;
    }
    // Only frames sent while associated use up a refusal, and a refused frame takes no air time.
    if (refusals != 0) {
        --refusals;
        processor.respond(command, SL_STATUS_SI91X_TX_QUEUE_FULL, {}, transfer);
        return;
    }
    processor.respond(command, SL_STATUS_OK, {}, transfer);
    transmit(command.payload, transfer);
}

// When the frame arrives it is recorded first, then given to the sink, then echoed if that is
// enabled.
void Station::transmit(std::vector<uint8_t> frame, Time after) {
    const Time arrival = after + air_slot(frame.size());
    Processor::get().schedule(arrival, [this, frame = std::move(frame)] {
        from_station.push_back(frame);
        if (sink) {
            sink(frame);
        }
        // The lowest bit of the first destination byte marks a group address, as in 01:00:5e
        // multicast and ff:ff broadcast addresses.
        const bool group = !frame.empty() && (frame[0] & 1u) != 0;
        if (echo_group_frames && group) {
            deliver_to_station(frame, std::nullopt);
        }
    });
}

// Puts a zeroed descriptor holding the length before the frame and posts both. Returns false,
// dropping the frame, when the station is not associated or the processor is stopped.
bool Station::deliver_to_station(const std::vector<uint8_t>& frame, std::optional<uint16_t> word) {
    if (!associated() || !Processor::get().running()) {
        return false;
    }
    std::vector<uint8_t> packet(NWP_FRAME_DESCRIPTOR_SIZE + frame.size(), 0);
    // The given word changes only the claimed length: a 60-byte frame with word 2000 is still
    // sent, and timed on the air, as 60 bytes.
    const uint16_t length = word.value_or(static_cast<uint16_t>(frame.size()));
    std::memcpy(packet.data(), &length, sizeof(length));
    std::copy(frame.begin(), frame.end(), packet.begin() + NWP_FRAME_DESCRIPTOR_SIZE);
    Processor::get().post_frame(std::move(packet), air_slot(frame.size()));
    return true;
}

// Acts only on an associated station, so a second loss during a rejoin does not start another
// chain of attempts. The generation must go up before schedule_rejoin(), which captures it; the
// other order would make the new attempt stale.
void Station::lose(uint8_t state_code, uint8_t reason) {
    if (state_ != State::Associated) {
        return;
    }
    state_ = State::Rejoining;
    ++generation_;
    retries_ = 0;
    report(state_code, reason);
    schedule_rejoin();
}

void Station::passphrase_changed(const std::string& ssid) {
    if (associated() && ssid == ssid_) {
        lose(kStateUnassociated, kReasonNoResponse);
    }
}

// Schedules a single attempt; rejoin() calls this again after each failure.
void Station::schedule_rejoin() {
    const uint64_t generation = generation_;
    Processor::get().schedule(advanced_.scan_interval * kSecond,
                              [this, generation] { rejoin(generation); });
}

void Station::rejoin(uint64_t generation) {
    // Stale when a join, disconnect or reset came in the meantime.
    if (generation != generation_ || state_ != State::Rejoining) {
        return;
    }
    ++retries_;
    const AccessPoint* ap = find(ssid_);
    if (ap == nullptr || ap->silent) {
        report(kStateUnassociated, kReasonNoAp);
    } else if (check_credentials(*ap, security_, passphrase_) != SL_STATUS_OK) {
        report(kStateUnassociated, kReasonAuthFailed);
    } else {
        associate(*ap, kJoinTime);
        return;
    }
    // With a limit of 3 and the default interval, attempts come 3, 6 and 9 seconds after the loss,
    // and the third failure ends in Idle. A limit of 0 still allows the first attempt.
    if (advanced_.max_retry_attempts == 0xFFFFFFFFu || retries_ < advanced_.max_retry_attempts) {
        schedule_rejoin();
    } else {
        state_ = State::Idle;
    }
}

}  // namespace

void add(AccessPoint access_point) {
    Station& s = station();
    for (AccessPoint& ap : s.aps) {
        if (ap.ssid == access_point.ssid) {
            // Compared before the move below overwrites the old phrase. Changing other settings,
            // such as the channel, keeps the association.
            const bool changed = ap.passphrase != access_point.passphrase;
            secure_clear(ap.passphrase);
            ap = std::move(access_point);
            if (changed) {
                // Comes after the replacement, so that the loss report describes the new entry.
                s.passphrase_changed(ap.ssid);
            }
            return;
        }
    }
    s.aps.push_back(std::move(access_point));
}

bool remove(const std::string& ssid) {
    Station& s = station();
    auto at = std::find_if(s.aps.begin(), s.aps.end(),
                           [&](const AccessPoint& ap) { return ap.ssid == ssid; });
    if (at == s.aps.end()) {
        return false;
    }
    // Decided before the erase but acted on after it, so the report finds no entry and has zero
    // channel and BSSID. Rejoins then report no access point until one with this SSID is added
    // again.
    const bool lost = s.associated() && s.joined() == ssid;
    secure_clear(at->passphrase);
    s.aps.erase(at);
    if (lost) {
        s.lose(kStateUnassociated, kReasonNoResponse);
    }
    return true;
}

void clear() {
    Station& s = station();
    for (AccessPoint& ap : s.aps) {
        secure_clear(ap.passphrase);
    }
    s.aps.clear();
}

// Refers to the live list, so later additions and removals show through it.
const std::vector<AccessPoint>& access_points() {
    return station().aps;
}

Mac bssid_of(const AccessPoint& access_point) {
    if (access_point.bssid) {
        return *access_point.bssid;
    }
    // A 32-bit FNV-1a hash of the SSID, so the same name gives the same address in every run. The
    // SSID "a" hashes to E40C292C, giving 02:A0:E4:0C:29:2C. The leading 02 marks a locally
    // administered unicast address.
    uint32_t hash = 2166136261u;
    for (char c : access_point.ssid) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return {0x02, 0xA0, static_cast<uint8_t>(hash >> 24), static_cast<uint8_t>(hash >> 16),
            static_cast<uint8_t>(hash >> 8), static_cast<uint8_t>(hash)};
}

// Posts the event only; the association itself does not change.
void report(uint8_t state_code, uint8_t reason_code) {
    station().report(state_code, reason_code);
}

void deauthenticate() {
    station().lose(kStateDeauthenticated, kReasonAuthFailed);
}

// Sets the count rather than adding to it, so 0 cancels refusals still outstanding.
void refuse(unsigned count) {
    station().refusals = count;
}

void fail_next_scan(sl_status_t status, std::vector<uint8_t> event_data) {
    station().scan_failure.emplace(status, std::move(event_data));
}

void answer_next_scan_start(sl_status_t status) {
    station().scan_start_status = status;
}

void set_echo_group_frames(bool echo) {
    station().echo_group_frames = echo;
}

bool associated() {
    return station().associated();
}

// Empty during a rejoin too, though the station still remembers the name.
std::string joined_ssid() {
    return station().associated() ? station().joined() : std::string();
}

Mac station_mac() {
    return station().mac;
}

void set_station_mac(const Mac& mac) {
    station().mac = mac;
}

// True means the frame was queued for delivery after its air time, not that it has arrived.
bool send_to_station(const std::vector<uint8_t>& frame, std::optional<uint16_t> length_word) {
    return station().deliver_to_station(frame, length_word);
}

// Replaces the earlier sink; an empty function turns the callback off, while recording goes on.
void on_frame_from_station(std::function<void(const std::vector<uint8_t>&)> sink) {
    station().sink = std::move(sink);
}

const std::vector<std::vector<uint8_t>>& frames_from_station() {
    return station().from_station;
}

void clear_frames_from_station() {
    station().from_station.clear();
}

// For 1500 bytes, 12000 bits take about 222 us, and the 20 us preamble makes 242 us. Multiplying
// by kSecond before the division keeps the fractions of a microsecond.
uint64_t airtime_ps(size_t bytes) {
    // 54 Mbit/s and a preamble: above the intercom line's rate, so the
    // bridge is limited by the line, as on the device.
    return 20 * kMicrosecond + bytes * 8 * kSecond / 54'000'000;
}

std::optional<uint8_t> parse_security(const std::string& text) {
    for (uint8_t i = 0; i < std::size(kSecurityNames); ++i) {
        if (text == kSecurityNames[i]) {
            return i;
        }
    }
    // The limit of two digits keeps std::stoi within range. "07" gives 7, while "11" passes here
    // and is refused by the check on the value.
    if (!text.empty() && text.size() <= 2 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int value = std::stoi(text);
        if (value <= 10) {
            return static_cast<uint8_t>(value);
        }
    }
    return std::nullopt;
}

namespace {

std::vector<std::string> split_fields(const std::string& text) {
    // Starts with one empty field, so empty text gives one field and a trailing comma gives an
    // empty last one. "a\,b,2" splits into "a,b" and "2"; a backslash before anything else is
    // kept.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ',') {
            fields.back() += ',';
            ++i;
        } else if (text[i] == ',') {
            fields.emplace_back();
        } else {
            fields.back() += text[i];
        }
    }
    return fields;
}

std::optional<Mac> parse_mac(const std::string& text) {
    Mac mac{};
    unsigned values[6];
    char tail = 0;
    // The final %c catches text after the sixth byte: it would make the count 7, so exactly 6
    // means the whole string matched.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &values[0], &values[1], &values[2],
                    &values[3], &values[4], &values[5], &tail) != 6) {
        return std::nullopt;
    }
    for (size_t i = 0; i < 6; ++i) {
        mac[i] = static_cast<uint8_t>(values[i]);
    }
    return mac;
}

bool parse_int(const std::string& text, long low, long high, long* value) {
    // strtol reads empty text as 0 with nothing left over, which would pass as an RSSI of 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Trailing characters are refused, and so are numbers too large for long, which strtol turns
    // into its limits, outside the ranges used here. The output is written only on success.
    if (*end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

// Reads "lab,wpa2,secret,-60,11" as a WPA2 network at -60 dBm on channel 11. Fields left off the
// end keep the defaults of AccessPoint, but an RSSI or channel given as empty is an error. The
// error pointer may be null.
std::optional<AccessPoint> parse(const std::string& text, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    std::vector<std::string> fields = split_fields(text);
    if (fields.size() < 2 || fields.size() > 6) {
        return fail("expected SSID,SECURITY[,PASSPHRASE[,RSSI[,CHANNEL[,BSSID]]]]");
    }
    AccessPoint ap;
    ap.ssid = fields[0];
    if (ap.ssid.empty() || ap.ssid.size() > 32) {
        return fail("the SSID takes 1 to 32 characters");
    }
    const auto security = parse_security(fields[1]);
    if (!security) {
        return fail("unknown security '" + fields[1] + "'");
    }
    ap.security = *security;
    if (fields.size() > 2) {
        std::string& passphrase = fields[2];
        if (!passphrase.empty() && passphrase[0] == '@') {
            std::ifstream file(passphrase.substr(1));
            if (!file) {
                return fail("cannot read the pass-phrase file");
            }
            // Takes the line without its newline; an empty file gives an empty pass phrase.
            std::getline(file, ap.passphrase);
        } else {
            ap.passphrase = passphrase;
        }
        // Clears the field's copy before the length check, which covers typed and file phrases
        // alike.
        secure_clear(passphrase);
        if (ap.passphrase.size() > 63) {
            secure_clear(ap.passphrase);
            return fail("the pass phrase takes at most 63 characters");
        }
    }
    long value = 0;
    if (fields.size() > 3) {
        if (!parse_int(fields[3], -127, 0, &value)) {
            return fail("RSSI is a dBm value, -127 to 0");
        }
        ap.rssi_dbm = static_cast<int8_t>(value);
    }
    if (fields.size() > 4) {
        if (!parse_int(fields[4], 1, 14, &value)) {
            return fail("CHANNEL is 1 to 14");
        }
        ap.channel = static_cast<uint8_t>(value);
    }
    if (fields.size() > 5) {
        ap.bssid = parse_mac(fields[5]);
        if (!ap.bssid) {
            return fail("BSSID is six hexadecimal bytes with colons");
        }
    }
    return ap;
}

}  // namespace sim::nwp::air
