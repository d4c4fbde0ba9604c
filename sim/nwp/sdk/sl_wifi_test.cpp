// The vendor SDK on the simulated network processor, in board time: start,
// the command path, scans, joins, module-state reports and frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "nwp_air.h"
#include "nwp_processor.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sl_net.h"
#include "task.h"

using ::testing::ElementsAre;
using ::testing::Pair;

namespace air = sim::nwp::air;

namespace {

// Runs the SDK calls on threads of the simulated board and checks their results afterwards from
// the test's own thread. A test hands its calls to boot(), then run_body() advances board time
// until the body has set `done`. Meanwhile the callbacks and the frame hook append what they
// receive to `seen`. start() must come before any other SDK call that should succeed, since it
// boots the processor and registers the callbacks; join() then stores a credential and connects.
// The `air` functions play the access points on the other side.
const sl_wifi_device_configuration_t kConfiguration = {};

struct Report {
    uint8_t state;
    uint8_t reason;
    uint64_t at_ms;
};

// callback_threads runs parallel to scan_events, and frame_threads to frames: entry i names the
// thread that delivered item i.
struct Seen {
    std::vector<Report> reports;
    std::vector<sl_wifi_event_t> scan_events;
    std::vector<std::string> callback_threads;
    std::vector<std::vector<uint8_t>> frames;  // descriptor and frame, as received
    std::vector<std::string> frame_threads;
} seen;

// Board time, not host time, cut to whole milliseconds. This is why tests can demand exact
// durations such as 120000.
uint64_t now_ms() {
    return sim::Board::get().now() / sim::kMillisecond;
}

// A null handle means the calling task, so this gives a useful name only when called from a board
// thread.
std::string current_thread_name() {
    return pcTaskGetName(nullptr);
}

sl_status_t on_scan(sl_wifi_event_t event, void*, uint32_t, void*) {
    seen.scan_events.push_back(event);
    seen.callback_threads.push_back(current_thread_name());
    return SL_STATUS_OK;
}

// The length is checked before the copy so that a record of another size is never read as this
// one. memcpy is used because the data pointer promises no alignment. Other statistics events are
// accepted and ignored.
sl_status_t on_stats(sl_wifi_event_t event, void* data, uint32_t length, void*) {
    if (event == SL_WIFI_STATS_MODULE_STATE_EVENT && length == sizeof(sl_wifi_module_state_stats_t)) {
        sl_wifi_module_state_stats_t record;
        std::memcpy(&record, data, sizeof(record));
        seen.reports.push_back({record.state_code, record.reason_code, now_ms()});
    }
    return SL_STATUS_OK;
}

// Callbacks are registered only once init has succeeded. Each step runs only if the one before
// returned SL_STATUS_OK, so the result is the first failure.
sl_status_t start() {
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &kConfiguration, nullptr, nullptr);
    if (status == SL_STATUS_OK) {
        status = sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, on_scan, nullptr, nullptr);
    }
    if (status == SL_STATUS_OK) {
        status = sli_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, on_stats, nullptr, nullptr);
    }
    return status;
}

// Expects a name of at most 32 bytes, the size of the value array. The zeroed start leaves channel
// and BSSID unset. Any security but open refers to the default credential, which join() fills.
sl_wifi_client_configuration_t client(const std::string& ssid, sl_wifi_security_t security) {
    sl_wifi_client_configuration_t config = {};
    std::memcpy(config.ssid.value, ssid.data(), ssid.size());
    config.ssid.length = static_cast<uint8_t>(ssid.size());
    config.security = security;
    config.credential_id = security == SL_WIFI_OPEN ? SL_NET_NO_CREDENTIAL_ID
                                                     : SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    return config;
}

// The credential is stored before connecting because the configuration carries only its id. For an
// open network the empty phrase is stored too, but client() then picks the no-credential id.
sl_status_t join(const std::string& ssid, const std::string& passphrase,
                 sl_wifi_security_t security = SL_WIFI_WPA2, uint32_t timeout_ms = 120000) {
    sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                          passphrase.data(), static_cast<uint32_t>(passphrase.size()));
    const sl_wifi_client_configuration_t config = client(ssid, security);
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &config, timeout_ms);
}

// Security is the numeric value of sl_wifi_security_t, for example 2 for WPA2. Fields not set here
// keep the defaults of AccessPoint.
air::AccessPoint ap(const std::string& ssid, uint8_t security, const std::string& passphrase) {
    air::AccessPoint access_point;
    access_point.ssid = ssid;
    access_point.security = security;
    access_point.passphrase = passphrase;
    return access_point;
}

// Set by a board thread when its body returns, and awaited by run_body(). A test that runs a
// second body must clear it first, or the wait would be satisfied at once.
bool done = false;

// The body is moved into the thread's closure, but what the body itself captures by reference
// stays with the test. Those locals must live until run_body() has returned.
void boot(std::function<void()> body) {
    sim::testing::boot_threads([body = std::move(body)] {
        body();
        done = true;
    });
}

// The limit is in board time. The default of 400 s leaves room for the longest single wait here, a
// 120 s join timeout.
void run_body(sim::Time within = 400 * sim::kSecond) {
    sim::testing::run_to(done, within);
}

}  // namespace

// The application's hooks of the client interface.
extern "C" {
// Runs inside sl_net_init and passes its configuration straight on. The status is returned
// unchanged, so a failure forced on sl_wifi_init comes out of sl_net_init.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}
// Nothing to do here: the tests join with sl_wifi_connect themselves instead of through sl_net_up.
sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_OK; }
sl_status_t sl_net_wifi_client_down(sl_net_interface_t) { return SL_STATUS_OK; }
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, const void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
// Copies from offset 0, so each stored entry begins with the 16-byte descriptor and the frame
// itself starts at index 16.
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t length = 0;
    auto* data = static_cast<uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &length));
    seen.frames.emplace_back(data, data + length);
    seen.frame_threads.push_back(current_thread_name());
    return SL_STATUS_OK;
}
}

// The address is asked for again after the forced init failure, to show that a failed start leaves
// the processor uninitialized and not half usable.
TEST(NwpStart, CallsBeforeAGoodInitFail) {
    std::vector<sl_status_t> statuses;
    boot([&] {
        sl_mac_address_t mac;
        statuses.push_back(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac));
        statuses.push_back(sl_net_up(SL_NET_WIFI_CLIENT_INTERFACE, 0));
        sim::nwp::Processor::get().fail_next("sl_wifi_init", SL_STATUS_FAIL);
        statuses.push_back(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &kConfiguration, nullptr, nullptr));
        statuses.push_back(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac));
    });
    run_body();
    EXPECT_THAT(statuses, ElementsAre(SL_STATUS_NOT_INITIALIZED, SL_STATUS_NOT_INITIALIZED,
                                      SL_STATUS_FAIL, SL_STATUS_NOT_INITIALIZED));
}

TEST(NwpStart, InitBootsInBoardTimeAndMakesTheVendorThreads) {
    uint64_t took_ms = 0;
    sl_status_t status = SL_STATUS_FAIL;
    sl_mac_address_t mac = {};
    boot([&] {
        const uint64_t from = now_ms();
        status = start();
        took_ms = now_ms() - from;
        sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    });
    run_body();
    EXPECT_EQ(status, SL_STATUS_OK);
    // The lower bound proves that booting costs board time; the measured span also takes in the
    // two callback registrations.
    EXPECT_GE(took_ms, sim::nwp::Processor::kDefaultBootTime / sim::kMillisecond);
    EXPECT_LT(took_ms, 1000u);
    const air::Mac expected = air::station_mac();
    EXPECT_EQ(0, std::memcmp(mac.octet, expected.data(), 6));

    // FreeRTOS returns 0 and fills nothing if the array is smaller than the number of tasks, so 32
    // must stay above the board's thread count.
    TaskStatus_t tasks[32];
    const UBaseType_t count = uxTaskGetSystemState(tasks, 32, nullptr);
    std::vector<std::pair<std::string, UBaseType_t>> vendor;
    for (UBaseType_t i = 0; i < count; ++i) {
        const std::string name = tasks[i].pcTaskName;
        if (name == "network_manager" || name == "Wi-Fi Command Engine" || name == "event engine" ||
            name == "hal_si91x") {
            vendor.emplace_back(name, tasks[i].uxCurrentPriority);
        }
    }
    // Sorting makes the check independent of task order. Upper case sorts before lower case, which
    // puts "Wi-Fi Command Engine" first.
    std::sort(vendor.begin(), vendor.end());
    EXPECT_THAT(vendor, ElementsAre(Pair("Wi-Fi Command Engine", 26), Pair("event engine", 28),
                                    Pair("hal_si91x", 27), Pair("network_manager", 11)));
}

struct InitStep {
    const char* call;
};

// The parameter is the name of the SDK call to fail, in the spelling fail_next() takes.
class NwpInitSteps : public ::testing::TestWithParam<const char*> {};

// Forces 0x1234, a code outside the SDK's list, so that a match can only come from the forced
// failure. All four steps run even after one has failed, which keeps statuses and steps aligned by
// index.
TEST_P(NwpInitSteps, EachStepFailsOnDemand) {
    const std::string call = GetParam();
    sim::nwp::Processor::get().fail_next(call, 0x1234);
    std::vector<sl_status_t> statuses;
    boot([&] {
        statuses.push_back(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &kConfiguration, nullptr, nullptr));
        sl_wifi_advanced_client_configuration_t advanced = {0xFFFFFFFFu, 5, 40, 0};
        statuses.push_back(sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &advanced));
        statuses.push_back(sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, on_scan, nullptr, nullptr));
        sl_mac_address_t mac;
        statuses.push_back(sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac));
    });
    run_body();
    const char* const steps[] = {"sl_net_init", "sl_wifi_set_advanced_client_configuration",
                                 "sli_wifi_set_callback", "sl_wifi_get_mac_address"};
    ASSERT_EQ(statuses.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // A failure of sl_wifi_init shows up in step 0, because the client hook calls it inside
        // sl_net_init.
        const bool failed = call == steps[i] || (i == 0 && call == "sl_wifi_init");
        EXPECT_EQ(statuses[i] == 0x1234, failed) << steps[i];
        // When init itself failed, the later steps cannot succeed, so for them only the absence of
        // 0x1234 is checked. For the other forced calls, every remaining step must return
        // SL_STATUS_OK.
        if (!failed && !(i > 0 && (call == "sl_net_init" || call == "sl_wifi_init"))) {
            EXPECT_EQ(statuses[i], SL_STATUS_OK) << steps[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, NwpInitSteps,
                         ::testing::Values("sl_net_init", "sl_wifi_init",
                                           "sl_wifi_set_advanced_client_configuration",
                                           "sli_wifi_set_callback", "sl_wifi_get_mac_address"));

// Puts 30 networks on the air but offers room for 28, so the count must stop at the array's
// capacity.
TEST(NwpScan, StartsInProgressEndsInTheEventEngineAndStoresEveryNetwork) {
    for (int i = 0; i < 30; ++i) {
        air::AccessPoint access_point = ap("net" + std::to_string(i), static_cast<uint8_t>(i % 11), "pw");
        // Gives each network its own strength: net3 has -43 dBm, which the result stores as 43.
        // Its security is 3 % 11 = 3.
        access_point.rssi_dbm = static_cast<int8_t>(-40 - i);
        air::add(access_point);
    }
    sl_status_t started = 0;
    sl_status_t read = 1;
    uint16_t count = 0;
    std::vector<sl_wifi_extended_scan_result_t> results(28);
    uint64_t scan_done_ms = 0;
    boot([&] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        started = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &default_wifi_scan_configuration);
        const uint64_t from = now_ms();
        // The one-tick delay blocks this thread, which lets board time advance and the event
        // thread deliver the result. A loop without it could keep them from running.
        while (seen.scan_events.empty()) {
            vTaskDelay(1);
        }
        scan_done_ms = now_ms() - from;
        sl_wifi_extended_scan_result_parameters_t parameters = {};
        parameters.scan_results = results.data();
        parameters.array_length = 28;
        parameters.result_count = &count;
        read = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
        sli_wifi_flush_scan_results_database();
    });
    run_body();
    EXPECT_EQ(started, SL_STATUS_IN_PROGRESS);
    EXPECT_THAT(seen.scan_events, ElementsAre(SL_WIFI_SCAN_RESULT_EVENT));
    EXPECT_THAT(seen.callback_threads, ElementsAre("event engine"));
    EXPECT_GT(scan_done_ms, 500u);
    EXPECT_EQ(read, SL_STATUS_OK);
    ASSERT_EQ(count, 28);
    EXPECT_STREQ(reinterpret_cast<const char*>(results[3].ssid), "net3");
    EXPECT_EQ(results[3].rssi, 43);
    EXPECT_EQ(results[3].security_mode, 3);
}

TEST(NwpScan, AFailedScanCarriesTheFailureIndication) {
    // The data bytes are the status 0x4321 as a little-endian 32-bit word, the place where a
    // failure event carries it.
    air::fail_next_scan(0x4321, {0x21, 0x43, 0, 0});
    boot([&] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &default_wifi_scan_configuration);
        while (seen.scan_events.empty()) {
            vTaskDelay(1);
        }
    });
    run_body();
    EXPECT_THAT(seen.scan_events, ElementsAre(SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION));
}

// One join attempt: what is on the air, what the station asks for, and the status it must get.
struct JoinCase {
    const char* name;
    air::AccessPoint access_point;
    std::string ssid;
    std::string passphrase;
    sl_status_t expected;
};

// GoogleTest finds this by its name and argument type and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const JoinCase& c, std::ostream* out) {
    *out << c.name;
}

class NwpJoin : public ::testing::TestWithParam<JoinCase> {};

// The station asks for the access point's own security mode, so a case differs only in name, pass
// phrase or the access point's behaviour. Association must hold exactly when the join returned
// success.
TEST_P(NwpJoin, AnswersAsTheAccessPointWould) {
    const JoinCase& c = GetParam();
    air::add(c.access_point);
    sl_status_t status = 0;
    boot([&] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        status = join(c.ssid, c.passphrase, static_cast<sl_wifi_security_t>(c.access_point.security));
    });
    run_body();
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(air::associated(), c.expected == SL_STATUS_OK);
}

air::AccessPoint silent_ap() {
    air::AccessPoint access_point = ap("quiet", 2, "secret12");
    access_point.silent = true;
    return access_point;
}

// The pass phrase is right, so the status can only come from join_status.
air::AccessPoint forced_ap() {
    air::AccessPoint access_point = ap("odd", 2, "secret12");
    access_point.join_status = 0x10045;
    return access_point;
}

// The last argument turns each case's name into the test's name; GoogleTest requires these to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, NwpJoin,
    ::testing::Values(JoinCase{"RightPassphrase", ap("home", 2, "secret12"), "home", "secret12", 0},
                      JoinCase{"WrongPassphrase", ap("home", 2, "secret12"), "home", "nope", 0x10008},
                      JoinCase{"WrongPassphraseWpa3", ap("home", 7, "secret12"), "home", "nope", 0x10028},
                      JoinCase{"Open", ap("cafe", 0, ""), "cafe", "", 0},
                      JoinCase{"NoSuchSsid", ap("home", 2, "secret12"), "elsewhere", "x", 0x10003},
                      JoinCase{"SilentAp", silent_ap(), "quiet", "secret12", SL_STATUS_TIMEOUT},
                      JoinCase{"ForcedStatus", forced_ap(), "odd", "secret12", 0x10045}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit passed to join() must be the whole wait: 120000 ms of board time, neither cut short
// nor extended by retries.
TEST(NwpJoin, ASilentApTimesOutAtTheCallersLimit) {
    air::add(silent_ap());
    uint64_t took_ms = 0;
    boot([&] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        const uint64_t from = now_ms();
        join("quiet", "secret12", SL_WIFI_WPA2, 120000);
        took_ms = now_ms() - from;
    });
    run_body();
    EXPECT_EQ(took_ms, 120000u);
}

// Joined to "home" (scan interval 5 s); the test then changes the world.
class NwpAssociation : public ::testing::Test {
  protected:
    void SetUp() override {
        air::add(ap("home", 2, "secret12"));
        boot([] {
            ASSERT_EQ(start(), SL_STATUS_OK);
            sl_wifi_advanced_client_configuration_t advanced = {0xFFFFFFFFu, 5, 40, 0};
            ASSERT_EQ(sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &advanced), 0u);
            ASSERT_EQ(join("home", "secret12"), 0u);
        });
        run_body();
        // The module-state report arrives apart from the join's answer. Waiting for it here makes
        // the joined report, 0x80 with reason 0, the first entry in every test of this fixture.
        ASSERT_TRUE(sim::Board::get().run_until([] { return !seen.reports.empty(); }, sim::kSecond));
        joined_ms_ = now_ms();
    }
    // Drops the times and widens the bytes to int, so that a failed match prints numbers and not
    // characters.
    std::vector<std::pair<int, int>> codes() const {
        std::vector<std::pair<int, int>> out;
        for (const Report& r : seen.reports) {
            out.emplace_back(r.state, r.reason);
        }
        return out;
    }
    uint64_t joined_ms_ = 0;
};

// The loss is reported within the first second, then rejoins fail with reason 3 five and ten
// seconds later, all inside the 11 s. The access point is back before the third attempt at about
// 15 s, which succeeds within the next 6 s.
TEST_F(NwpAssociation, LossThenARejoinEveryScanIntervalUntilTheApIsBack) {
    air::remove("home");
    sim::Board::get().run_for(11 * sim::kSecond);
    air::add(ap("home", 2, "secret12"));
    sim::Board::get().run_for(6 * sim::kSecond);
    EXPECT_THAT(codes(), ElementsAre(Pair(0x80, 0), Pair(0x90, 1), Pair(0x90, 3), Pair(0x90, 3),
                                     Pair(0x80, 0)));
    ASSERT_GE(seen.reports.size(), 4u);
    EXPECT_EQ(seen.reports[2].at_ms - seen.reports[1].at_ms, 5000u);
    EXPECT_EQ(seen.reports[3].at_ms - seen.reports[2].at_ms, 5000u);
    EXPECT_TRUE(air::associated());
}

// Adding a network of the same name takes the place of the joined one and ends the association.
// The 6 s leave time for one rejoin, which fails with reason 2 because the stored phrase is now
// wrong.
TEST_F(NwpAssociation, APassphraseChangeFailsTheRejoins) {
    air::add(ap("home", 2, "changed!"));
    sim::Board::get().run_for(6 * sim::kSecond);
    EXPECT_THAT(codes(), ElementsAre(Pair(0x80, 0), Pair(0x90, 1), Pair(0x90, 2)));
}

// Deauthentication is reported as state 0x00 with reason 2, unlike the 0x90 of a vanished network.
// The 6 s cover the rejoin after the 5 s interval; the report made on demand then arrives with its
// codes unchanged.
TEST_F(NwpAssociation, DeauthenticationAndReportsOnDemand) {
    air::deauthenticate();
    sim::Board::get().run_for(6 * sim::kSecond);
    air::report(0x50, 0x77);
    sim::Board::get().run_for(10 * sim::kMillisecond);
    EXPECT_THAT(codes(), ElementsAre(Pair(0x80, 0), Pair(0x00, 2), Pair(0x80, 0), Pair(0x50, 0x77)));
}

TEST_F(NwpAssociation, ARequestedDisconnectReportsUserRequest) {
    // Still true from SetUp's body, so it is cleared before the second thread starts.
    done = false;
    sl_status_t status = 1;
    // The test thread is parked: a second body runs on a thread of its own.
    sim::testing::create_task("second", 16, [&] {
        status = sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
        done = true;
    });
    run_body();
    // The body ends with the command's answer; this extra time lets the report reach the callback.
    sim::Board::get().run_for(100 * sim::kMillisecond);
    EXPECT_EQ(status, SL_STATUS_OK);
    EXPECT_THAT(codes(), ElementsAre(Pair(0x80, 0), Pair(0x90, 6)));
    EXPECT_FALSE(air::associated());
}

TEST_F(NwpAssociation, FramesBothWaysAndRefusals) {
    done = false;
    std::vector<sl_status_t> statuses;
    const std::vector<uint8_t> frame(100, 0xAB);
    sim::testing::create_task("second", 16, [&] {
        // Only the first send is refused, so the second of two equal calls gets through and
        // exactly one frame reaches the air.
        air::refuse(1);
        statuses.push_back(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 100));
        statuses.push_back(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 100));
        done = true;
    });
    run_body();
    sim::Board::get().run_for(10 * sim::kMillisecond);
    EXPECT_THAT(statuses, ElementsAre(SL_STATUS_SI91X_TX_QUEUE_FULL, SL_STATUS_OK));
    ASSERT_EQ(air::frames_from_station().size(), 1u);
    EXPECT_EQ(air::frames_from_station()[0], frame);

    std::vector<uint8_t> arp(42, 0x11);
    ASSERT_TRUE(air::send_to_station(arp));
    // The second argument sets the length written in the descriptor without changing the 42 bytes
    // sent, so a receiver can be given a length that does not match the data.
    ASSERT_TRUE(air::send_to_station(arp, uint16_t{1500}));
    sim::Board::get().run_for(10 * sim::kMillisecond);
    ASSERT_EQ(seen.frames.size(), 2u);
    EXPECT_EQ(seen.frames[0].size(), 16u + 42u);
    // The first two descriptor bytes hold the length, low byte first: 42 for the plain frame and
    // 1500 for the one with the stated length.
    EXPECT_EQ(seen.frames[0][0] | (seen.frames[0][1] << 8), 42);
    EXPECT_EQ(seen.frames[1][0] | (seen.frames[1][1] << 8), 1500);
    EXPECT_THAT(seen.frame_threads, ElementsAre("event engine", "event engine"));
}

TEST_F(NwpAssociation, TheApEchoesGroupFramesOnRequest) {
    air::set_echo_group_frames(true);
    done = false;
    std::vector<uint8_t> multicast(60, 0);
    // The lowest bit of a destination's first byte marks a group address: it is set in 0x33 and
    // clear in the all-zero unicast frame, so only the first frame may come back.
    multicast[0] = 0x33;
    std::vector<uint8_t> unicast(60, 0);
    sim::testing::create_task("second", 16, [&] {
        sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, multicast.data(), 60);
        sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 60);
        done = true;
    });
    run_body();
    sim::Board::get().run_for(10 * sim::kMillisecond);
    ASSERT_EQ(seen.frames.size(), 1u);
    // Index 16 is the first byte after the descriptor, the start of the destination address, and
    // shows that the echoed frame is the multicast one.
    EXPECT_EQ(seen.frames[0][16], 0x33);
}
