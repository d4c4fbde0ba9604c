/*
 * Boots the firmware on the simulated board with a Wi-Fi peer at the other end of the link, and
 * lets tests drive it in board time. boot() has to come first: it creates the peer's channels,
 * starts the firmware job that subscribes to the state hub, and returns once the control channel
 * is ready. After that, requests go out through the peer, answers are counted from its list, and
 * state changes collect in a file-level list that the hub callback fills and published() and
 * state() read.
 */
#include "wifi_test_harness.h"

#include "applications.h"
#include "network.h"
#include "qoro/core/qoro_pubsub.h"
#include "qoro/core/qoro_record.h"

namespace wifi_test {
namespace {

constexpr sim::Time kLinkUpWithin = 3 * sim::kSecond;
constexpr sim::Time kWifiReadyWithin = 3 * sim::kSecond;

// Filled by record_state, which is subscribed without a context and so needs file-level storage.
std::vector<Published> published_states;
bool wifi_ready = false;

bool table_has_network_hook() {
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == network_on_system_start) {
            return true;
        }
    }
    return false;
}

// The message points at the service's own state field, which the next change overwrites, so the
// value is copied together with the board time.
void record_state(const void* message, void*) {
    published_states.push_back(
        {*static_cast<const WifiBackendState*>(message), sim::Board::get().now()});
}

}  // namespace

air::AccessPoint access_point(const std::string& ssid, uint8_t security,
                              const std::string& passphrase) {
    air::AccessPoint ap;
    ap.ssid = ssid;
    ap.security = security;
    ap.passphrase = passphrase;
    return ap;
}

void WifiFixture::boot(bool data_channel) {
    control = std::make_unique<peer::WifiControl>(
        other_side.link(), [] { return sim::Board::get().now() / sim::kNanosecond; });
    if (data_channel) {
        data = std::make_unique<peer::WifiData>(other_side.link());
    }
    intercom_test::boot_firmware([this] {
        intercom_test::watch_status();
        // Until the firmware's tables carry the network hook, the test starts lwIP.
        if (!table_has_network_hook()) {
            network_on_system_start();
        }
        // The service creates this record at the end of its start-up, after trying to initialise
        // the driver.
        auto* hub = static_cast<QoroPubSub*>(qoro_record_open("wifi"));
        qoro_pubsub_subscribe(hub, record_state, nullptr);
        // Set after subscribing, so a state change caused by a test finds the callback in place.
        wifi_ready = true;
        jobs_.serve();
    });
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kLinkUpWithin));
    ASSERT_TRUE(run_until([] { return wifi_ready; }, kWifiReadyWithin)) << intercom_test::log();
    ASSERT_TRUE(run_until([this] { return control->firmware_ready(); }, kWifiReadyWithin));
}

void WifiFixture::TearDown() {
    EXPECT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason() << "\n"
                                             << intercom_test::log();
}

bool WifiFixture::run_until(const std::function<bool()>& done, sim::Time within) {
    return sim::Board::get().run_until(done, within);
}

void WifiFixture::run_for(sim::Time duration) {
    sim::Board::get().run_for(duration);
}

// Counts answers since boot, so callers add to the number they had before, as connect() does.
bool WifiFixture::run_until_answers(size_t count, sim::Time within) {
    return run_until([this, count] { return control->answers().size() >= count; }, within);
}

// at() throws for an index that has not been answered yet; last_answer() below needs at least one
// answer.
const WifiResponse& WifiFixture::answer(size_t index) const {
    return control->answers().at(index).message;
}

const WifiResponse& WifiFixture::last_answer() const {
    return control->answers().back().message;
}

// Waits for one answer more than there were before and takes it for the answer to this request, so
// no other request may be outstanding. Returns 0xFF when none came in time.
uint8_t WifiFixture::connect(const std::string& ssid, const std::string& passphrase,
                             WifiSecurityMode mode, sim::Time within) {
    const size_t before = control->answers().size();
    control->connect(ssid, passphrase, mode);
    EXPECT_TRUE(run_until_answers(before + 1, within)) << intercom_test::log();
    return control->answers().size() > before ? last_answer().status : 0xFF;
}

const std::vector<Published>& WifiFixture::published() const {
    return published_states;
}

WifiBackendState WifiFixture::state() const {
    // The service publishes changes and not its initial state, so an empty list means it has not
    // left the disconnected state.
    return published_states.empty() ? WifiBackendStateDisconnected : published_states.back().state;
}

void WifiFixture::in_firmware(std::function<void()> job, sim::Time within) {
    ASSERT_TRUE(jobs_.run(std::move(job), within));
}

air::Mac firmware_mac() {
    return air::station_mac();
}

// Puts the EtherType high byte first, as on the wire: 0x0800 becomes 08 00. Short payloads are not
// padded and no checksum is added.
std::vector<uint8_t> ethernet_frame(const air::Mac& destination, const air::Mac& source,
                                    uint16_t ether_type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(destination.begin(), destination.end());
    frame.insert(frame.end(), source.begin(), source.end());
    frame.push_back(static_cast<uint8_t>(ether_type >> 8));
    frame.push_back(static_cast<uint8_t>(ether_type));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace wifi_test
