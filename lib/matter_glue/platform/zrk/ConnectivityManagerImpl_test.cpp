// The connectivity manager on the "wifi" hub: each published state becomes
// the stack's four events in order, a full event queue drops them with a
// log line instead of stopping, and nothing published before the
// subscription is replayed.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ConnectivityManager.h"
#include "platform/PlatformManager.h"
#include "platform/zrk/ConnectivityManagerImpl.h"
#include "qoro/core/qoro_pubsub.h"
#include "qoro/core/qoro_record.h"
#include "sim/board.h"
#include "sim/matter/log_capture.h"
#include "sim/testing/core_support.h"
#include "testing/matter_test_board.h"
#include "wifi_message.h"

namespace {

using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformMgr;
namespace EventType = chip::DeviceLayer::DeviceEventType;

// One handled event reduced to plain numbers, so that whole sequences can be compared and a field
// the event type lacks stays 0.
struct Seen {
    uint16_t type;
    int first;   // the event's first field, as a number
    int second;  // IPv6 of an Internet change, else 0
};
std::vector<Seen> seen;

void record_event(const ChipDeviceEvent* event, intptr_t) {
    Seen s{event->Type, 0, 0};
    switch (event->Type) {
        case EventType::kWiFiConnectivityChange:
            s.first = event->WiFiConnectivityChange.Result;
            break;
        case EventType::kInternetConnectivityChange:
            s.first = event->InternetConnectivityChange.IPv4;
            s.second = event->InternetConnectivityChange.IPv6;
            break;
        case EventType::kInterfaceIpAddressChanged:
            s.first = static_cast<int>(event->InterfaceIpAddressChanged.Type);
            break;
        default:
            break;
    }
    seen.push_back(s);
}

// The hub is handed a pointer, so the state sits in static storage and stays valid after this
// function returns. A later call overwrites it.
void publish(WifiBackendState state) {
    static WifiBackendState current;
    current = state;
    qoro_pubsub_publish(static_cast<QoroPubSub*>(qoro_record_open("wifi")), &current);
    qoro_record_close("wifi");
}

// The expected sequence for one state. Connected is change 1 with address change 2, lost is -1
// with 3; the 0 in the Internet event is IPv4's "no change".
std::vector<Seen> four_events(int change, int ip_change) {
    return {{EventType::kWiFiConnectivityChange, change, 0},
            {EventType::kInternetConnectivityChange, 0, change},
            {EventType::kInterfaceIpAddressChanged, ip_change, 0},
            {EventType::kDnssdRestartNeeded, 0, 0}};
}

bool operator==(const Seen& a, const Seen& b) {
    return a.type == b.type && a.first == b.first && a.second == b.second;
}

// Global because the thread is given its address and runs after the boot function that started it.
std::function<void()> publisher;

TEST(MatterConnectivity, EachStateGivesTheFourEventsInOrder) {
    static bool published = false;
    publisher = [] {
        publish(WifiBackendStateConnected);
        publish(WifiBackendStateReconnecting);
        publish(WifiBackendStateDisconnected);
        published = true;
    };
    matter_test::boot_matter([] {
        PlatformMgr().AddEventHandler(record_event, 0);
        matter_test::start_thread("WifiSrv", &publisher);
    });
    // Three states with four events each make 12. Waiting for the count as well as the flag lets
    // the event loop handle what was queued last.
    sim::Board::get().run_until([] { return published && seen.size() >= 12; }, sim::kSecond);
    std::vector<Seen> expected = four_events(1, 2);
    // Reconnecting and disconnected both give the lost sequence, so it is appended twice: 4 + 2 *
    // 4 = 12.
    for (int lost = 0; lost < 2; ++lost) {
        for (const Seen& s : four_events(-1, 3)) {
            expected.push_back(s);
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(sim::matter::logged("ConnectivityManagerImpl::WifiEvent(2)", 3));
    // 32768 is 0x8000. This line comes from _OnPlatformEvent, so the manager itself was handed an
    // event too, not just the test's handler.
    EXPECT_TRUE(sim::matter::logged("Platform event of type 32768", 3));
}

TEST(MatterConnectivity, FullEventQueueDropsTheEventsWithALogLine) {
    static bool published = false;
    static int queued = 0;
    matter_test::boot_with_nvm([] {
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        // Nothing drains the queue yet: the event loop is not running.
        ChipDeviceEvent filler{};
        filler.Type = EventType::kNoOp;
        // Fills the queue until a post is refused; the refused one is not counted, so `queued`
        // ends as the capacity, 64.
        while (PlatformMgr().PostEvent(&filler) == CHIP_NO_ERROR) {
            ++queued;
        }
        // Lines logged during start-up and filling must not count as dropped Wi-Fi events.
        sim::matter::clear_logged_lines();
        publish(WifiBackendStateConnected);
        published = true;
    });
    sim::testing::run_to(published);
    EXPECT_EQ(queued, 64);
    int dropped = 0;
    // Four error lines for one state show that each event was tried after the one before it had
    // failed.
    for (const auto& line : sim::matter::logged_lines()) {
        dropped += line.category == 1 && line.text.find("Wi-Fi event 0x") == 0 ? 1 : 0;
    }
    EXPECT_EQ(dropped, 4);
    EXPECT_TRUE(sim::matter::logged("Wi-Fi event 0x8013 dropped", 1));
}

TEST(MatterConnectivity, StatePublishedBeforeTheSubscriptionIsNotReplayed) {
    static bool done = false;
    matter_test::boot_with_nvm([] {
        // Published before InitChipStack has made the manager subscribe, so this connected state
        // must leave no trace in `seen`.
        publish(WifiBackendStateConnected);
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        PlatformMgr().AddEventHandler(record_event, 0);
        publish(WifiBackendStateDisconnected);
        // Set before RunEventLoop, which does not return while the loop runs.
        done = true;
        PlatformMgr().RunEventLoop();
    });
    sim::Board::get().run_until([] { return done && seen.size() >= 4; }, sim::kSecond);
    // Runs on after the fourth event, so that a late replay of the connected state would still
    // show up in `seen`.
    sim::testing::run_without_halt(100 * sim::kMillisecond);
    EXPECT_EQ(seen, four_events(-1, 3));
}

TEST(MatterConnectivity, ShutdownUnsubscribes) {
    static bool done = false;
    // Starts at a value the final check rejects, so the test cannot pass without the assignment
    // below.
    static size_t lines_after = 99;
    matter_test::boot_with_nvm([] {
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        chip::DeviceLayer::ConnectivityMgr().Shutdown();
        chip::DeviceLayer::ConnectivityMgr().Shutdown();  // a second one does nothing
        sim::matter::clear_logged_lines();
        publish(WifiBackendStateConnected);
        lines_after = sim::matter::logged_lines().size();
        done = true;
    });
    sim::testing::run_to(done);
    // A subscriber would have logged the state it got.
    EXPECT_EQ(lines_after, 0u);
}

}  // namespace
