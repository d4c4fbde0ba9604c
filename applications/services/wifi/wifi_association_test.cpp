// Association tracking end to end in board time: the module-state machine,
// loss and rejoin, and the event queue when the service is busy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wifi_test_harness.h"

using ::testing::ElementsAre;
using namespace wifi_test;

namespace {

// Drives the service through a simulated radio and simulated time, and checks the state it
// reaches, the states it publishes, its log and its reports. The fixture boots the service with
// one access point in range, and reach() brings it to the starting state. A table then injects one
// raw module report per row, while the separate tests cover a loss with a rejoin, a loss without
// one, and an event queue that fills while the service is busy.
class WifiAssociation : public WifiFixture {
  protected:
    void SetUp() override {
        air::add(access_point("home", 2, "secret12"));
        boot();
    }
    // Boot leaves the service Disconnected, so that case needs no steps. Reconnecting is reached
    // through a real connection followed by an injected 0x90 report with reason 1.
    void reach(WifiBackendState state) {
        if (state == WifiBackendStateDisconnected) {
            return;
        }
        ASSERT_EQ(connect("home", "secret12"), WifiStatusOk);
        if (state == WifiBackendStateReconnecting) {
            air::report(0x90, 1);
            // The report passes through the event queue, so the new state shows only after
            // simulated time has run.
            ASSERT_TRUE(run_until([this] { return this->state() == WifiBackendStateReconnecting; },
                                  sim::kSecond));
        }
    }
    // Keeps just the order of the published states, so a test can compare the whole sequence and
    // catch an extra or missing step.
    std::vector<WifiBackendState> states() const {
        std::vector<WifiBackendState> out;
        for (const Published& p : published()) {
            out.push_back(p.state);
        }
        return out;
    }
};

// One row: the starting state, the raw codes as the processor would send them, before masking, and
// the state and log line expected afterwards.
struct ModuleStateCase {
    const char* name;
    WifiBackendState from;
    uint8_t state_code;
    uint8_t reason_code;
    WifiBackendState to;
    char level;  // 0: nothing logged
    std::string message;
};

// googletest finds this by its name and prints the row's name in failure messages instead of the
// raw bytes of the structure.
void PrintTo(const ModuleStateCase& c, std::ostream* out) {
    *out << c.name;
}

class WifiModuleStates : public WifiAssociation,
                         public ::testing::WithParamInterface<ModuleStateCase> {};

constexpr WifiBackendState kDisconnected = WifiBackendStateDisconnected;
constexpr WifiBackendState kConnected = WifiBackendStateConnected;
constexpr WifiBackendState kReconnecting = WifiBackendStateReconnecting;

}  // namespace

TEST_P(WifiModuleStates, FollowTheTable) {
    const ModuleStateCase& c = GetParam();
    reach(c.from);
    // A length in characters, used to cut off what setup logged. Reaching Reconnecting logs a line
    // of its own, which could otherwise satisfy the search below.
    const size_t lines_before = intercom_test::log().size();
    air::report(c.state_code, c.reason_code);
    // The expected state must still hold after seven seconds, not just right after the report.
    run_for(7 * sim::kSecond);
    EXPECT_EQ(state(), c.to);
    const std::string after = intercom_test::log().substr(lines_before);
    if (c.level != 0) {
        EXPECT_NE(after.find(intercom_test::log_line(c.level, "Wifi", c.message)), std::string::npos)
            << after;
    }
    // Warnings and errors other than the expected one fail the row. With level W the warning check
    // is skipped and the error check stays; with level D both apply. Trace lines are not looked
    // at, so a row with level 0 may still produce one.
    for (const char* quiet : {"[W][Wifi]", "[E][Wifi]"}) {
        if (c.level == 0 || std::string("[") + c.level + "][Wifi]" != quiet) {
            EXPECT_EQ(after.find(quiet), std::string::npos) << after;
        }
    }
}

// The state number in an expected message is the one after the handler ran: 0 is Disconnected, 1
// Connected and 2 Reconnecting. So NotFoundWhileReconnecting expects 0, while
// NotFoundWhileConnected expects 1. MaskedCodes sends 0x93 and 0x81 and must behave just like
// NoResponse with 0x90 and 1. Row names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, WifiModuleStates,
    ::testing::Values(
        ModuleStateCase{"AssociatedWhileReconnecting", kReconnecting, 0x80, 0, kConnected, 0, ""},
        ModuleStateCase{"AssociatedWhileDisconnected", kDisconnected, 0x80, 0, kDisconnected, 'W',
                        "Association while disconnected"},
        ModuleStateCase{"AssociatedWhileConnected", kConnected, 0x80, 0, kConnected, 0, ""},
        ModuleStateCase{"NoResponse", kConnected, 0x90, 1, kReconnecting, 'D',
                        "No response from AP, current state: 2"},
        ModuleStateCase{"NoResponse16", kConnected, 0x90, 16, kReconnecting, 'D',
                        "No response from AP, current state: 2"},
        ModuleStateCase{"MaskedCodes", kConnected, 0x93, 0x81, kReconnecting, 'D',
                        "No response from AP, current state: 2"},
        ModuleStateCase{"CredentialsChangedWhileReconnecting", kReconnecting, 0x90, 2,
                        kDisconnected, 'W', "AP credentials were changed, disconnecting"},
        ModuleStateCase{"AuthenticationErrorWhileConnected", kConnected, 0x90, 8, kConnected, 0, ""},
        ModuleStateCase{"NotFoundWhileReconnecting", kReconnecting, 0x90, 3, kDisconnected, 'D',
                        "AP not found, current state: 0"},
        ModuleStateCase{"NotFoundWhileConnected", kConnected, 0x90, 3, kConnected, 'D',
                        "AP not found, current state: 1"},
        ModuleStateCase{"UserRequest", kConnected, 0x90, 6, kConnected, 'W',
                        "Deassociation by user request while disconnected"},
        ModuleStateCase{"UserRequestWhileDisconnected", kDisconnected, 0x90, 6, kDisconnected, 0, ""},
        ModuleStateCase{"UnknownError", kConnected, 0x90, 15, kConnected, 'W',
                        "Unknown error while connected/reconnecting"},
        ModuleStateCase{"UnknownErrorWhileDisconnected", kDisconnected, 0x90, 15, kDisconnected, 0, ""},
        ModuleStateCase{"UnhandledUnassociated", kConnected, 0x90, 4, kReconnecting, 'E',
                        "BUG: Unhandled module state 0x90 | 0x4, please report"},
        ModuleStateCase{"Deauthenticated0", kConnected, 0x00, 0, kConnected, 0, ""},
        ModuleStateCase{"DeauthNoResponse", kConnected, 0x00, 1, kConnected, 'W',
                        "No response from AP while connected/disconnected"},
        ModuleStateCase{"DeauthNoResponseWhileReconnecting", kReconnecting, 0x00, 1, kReconnecting,
                        0, ""},
        ModuleStateCase{"Forced", kConnected, 0x00, 2, kReconnecting, 'W',
                        "Forcefully disconnected from AP"},
        ModuleStateCase{"DeauthNotFound", kDisconnected, 0x00, 3, kDisconnected, 'W',
                        "AP not found while connected/disconnected"},
        ModuleStateCase{"UnhandledDeauth", kConnected, 0x00, 5, kReconnecting, 'E',
                        "BUG: Unhandled module state 0x0 | 0x5, please report"},
        ModuleStateCase{"OtherState", kConnected, 0x50, 0x77, kConnected, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WifiAssociation, LossThenRejoinBringsTheInterfaceBackAndRestartsTheReports) {
    reach(kConnected);
    // Waits for the first report, sent on association, so that index 1 below is the report that
    // follows the loss.
    ASSERT_TRUE(run_until([this] { return !control->reports().empty(); }, sim::kSecond));
    air::remove("home");
    ASSERT_TRUE(run_until([this] { return state() == kReconnecting; }, sim::kSecond));
    // One second is far shorter than the 15-second period, so this report must be the one pended
    // when polling stops.
    ASSERT_TRUE(run_until([this] { return control->reports().size() >= 2; }, sim::kSecond));
    EXPECT_EQ(control->reports()[1].message.info.state, kReconnecting);
    EXPECT_TRUE(intercom_test::run_until_logged(
        intercom_test::log_line('D', "Wifi", "No response from AP, current state: 2"), sim::kSecond));
    air::add(access_point("home", 2, "secret12"));  // back before the first rejoin
    ASSERT_TRUE(run_until([this] { return state() == kConnected; }, 15 * sim::kSecond));
    EXPECT_THAT(states(), ElementsAre(kConnected, kReconnecting, kConnected));
    const size_t reports = control->reports().size();
    // Longer than one report period, so at least one further report falls into the window if the
    // timer was started again.
    run_for(16 * sim::kSecond);
    EXPECT_GE(control->reports().size(), reports + 1);
    EXPECT_EQ(control->reports().back().message.info.state, kConnected);
}

// Compares the full sequence, so a skipped Reconnecting or a stray Connected fails the test as
// well as a wrong final state.
TEST_F(WifiAssociation, AnApThatStaysAwayEndsInDisconnected) {
    reach(kConnected);
    air::remove("home");
    run_for(6 * sim::kSecond);
    // The first rejoin finds nothing: state only, the other side may connect again.
    EXPECT_THAT(states(), ElementsAre(kConnected, kReconnecting, kDisconnected));
}

// The silent access point keeps the service thread inside the connect request, so nothing drains
// the event queue while reports keep arriving.
TEST_F(WifiAssociation, AFullEventQueueLosesTheEventWithAnError) {
    air::AccessPoint quiet = access_point("quiet", 2, "secret12");
    quiet.silent = true;
    air::add(quiet);
    control->connect("quiet", "secret12", WifiSecurityModeWpa2);  // the service is busy for minutes
    // Gives the service time to take up the request before the first report is queued.
    run_for(sim::kSecond);
    for (int i = 0; i < 17; ++i) {
        // State 0x50 is one the state machine only traces, so the reports that do get through
        // cannot disturb the test.
        air::report(0x50, 0);
    }
    // Well beyond the 200 ms a callback waits for room, so the last report has timed out and been
    // logged by then.
    run_for(5 * sim::kSecond);
    EXPECT_TRUE(logged_soon(error("BUG: wifi_stats_callback failed to deliver event")))
        << intercom_test::log();
    // Exactly one error for 17 reports: 16 found room and one was lost.
    EXPECT_EQ(logged(error("BUG: wifi_stats_callback failed to deliver event")), 1u);
}
