// The stand-in's server on the platform layer, in board time: the
// commissioning window, fabrics, endpoint 1's light and Identify, factory
// reset and the simulated controller's requests.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app/clusters/identify-server/identify-server.h"
#include "app/clusters/on-off-server/on-off-server.h"
#include "app/server/OnboardingCodesUtil.h"
#include "app/server/Server.h"
#include "app/util/generic-callbacks.h"
#include "matter_controller.h"
#include "platform/KeyValueStoreManager.h"
#include "platform/PlatformManager.h"
#include "sim/board.h"
#include "sim/matter/fake_providers.h"
#include "sim/matter/log_capture.h"
#include "sim/testing/core_support.h"
#include "system/SystemLayer.h"
#include "testing/matter_test_board.h"

using chip::Server;
using chip::DeviceLayer::PlatformMgr;
using chip::Protocols::InteractionModel::Status;
using StartUp = chip::app::Clusters::OnOff::StartUpOnOffEnum;
namespace OnOffCommands = chip::app::Clusters::OnOff::Commands;
namespace StartUpOnOff = chip::app::Clusters::OnOff::Attributes::StartUpOnOff;
namespace controller = sim::matter::controller;

namespace {

// The fakes have static storage because they are registered by address and used for as long as the
// stack runs. Tests change their fields to steer what the server is given.
sim::matter::FakeCommissionableData commissionable;
sim::matter::FakeInstanceInfo instance;
sim::matter::FakeAttestation attestation;

// One report from the attribute callback, holding only the first byte of the value; that is enough
// for the on/off attribute.
struct AttributeChange {
    uint16_t endpoint;
    uint32_t cluster;
    uint32_t attribute;
    uint8_t value;
};
std::vector<AttributeChange> changes;

// session_type and fabric_index stay 0 for event types that do not carry them.
struct Event {
    uint16_t type;
    uint8_t session_type;
    uint8_t fabric_index;
};
std::vector<Event> events;

// The event's payload is a union, so a member is read only after the type has shown that it is the
// one in use.
void record_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t) {
    Event seen{event->Type, 0, 0};
    if (event->Type == chip::DeviceLayer::DeviceEventType::kSecureSessionEstablished) {
        seen.session_type = event->SecureSessionEstablished.SessionType;
    } else if (event->Type == chip::DeviceLayer::DeviceEventType::kCommissioningComplete) {
        seen.fabric_index = event->CommissioningComplete.fabricIndex;
    }
    events.push_back(seen);
}

bool seen_event(uint16_t type) {
    for (const Event& event : events) {
        if (event.type == type) {
            return true;
        }
    }
    return false;
}

// Writes each callback down as text, so that a test can compare order, index and count in one go.
// The count is read inside OnFabricRemoved: "removed 1 left 1" means the table had already dropped
// the fabric when the delegate was told.
struct Removals : chip::FabricTable::Delegate {
    std::vector<std::string> heard;
    void FabricWillBeRemoved(const chip::FabricTable&, chip::FabricIndex index) override {
        heard.push_back("will " + std::to_string(index));
    }
    void OnFabricRemoved(const chip::FabricTable& table, chip::FabricIndex index) override {
        heard.push_back("removed " + std::to_string(index) + " left " +
                        std::to_string(table.FabricCount()));
    }
    void OnFabricCommitted(const chip::FabricTable&, chip::FabricIndex index) override {
        heard.push_back("committed " + std::to_string(index));
    }
};
Removals removals;

// One set of parameters serves every start, including the restarts within a test.
chip::CommonCaseDeviceServerInitParams params;

void install_providers() {
    chip::DeviceLayer::SetCommissionableDataProvider(&commissionable);
    chip::DeviceLayer::SetDeviceInstanceInfoProvider(&instance);
    chip::Credentials::SetDeviceAttestationCredentialsProvider(&attestation);
}

// The static resources go into `params` before Init reads them, and this is repeated on each
// restart. Their failure is only recorded, while Init's result goes to the caller, since some
// tests expect an error.
CHIP_ERROR start_server() {
    EXPECT_EQ(params.InitializeStaticResourcesBeforeServerInit(), CHIP_NO_ERROR);
    return Server::GetInstance().Init(params);
}

// Boots the stack; `setup` runs on the Matter thread with the stack lock,
// providers installed, before the event loop.
void boot(std::function<void()> setup) {
    // boot_matter gets a lambda without captures, and the work runs after this function has handed
    // it over, so it is kept in a static.
    static std::function<void()> stored;
    stored = std::move(setup);
    matter_test::boot_matter([] {
        install_providers();
        // The handler is added before the test's own setup, so events posted while the server
        // starts are recorded too.
        ASSERT_EQ(PlatformMgr().AddEventHandler(record_event, 0), CHIP_NO_ERROR);
        stored();
    });
}

// Adds a started server and the fabric delegate to the plain boot. Tests that must prepare the
// store or look at Init's result use boot instead.
void boot_server(std::function<void()> then = [] {}) {
    static std::function<void()> stored;
    stored = std::move(then);
    boot([] {
        ASSERT_EQ(start_server(), CHIP_NO_ERROR);
        // The delegate is added after Init, so it hears what happens to the table from here on,
        // not the loading of stored fabrics.
        ASSERT_EQ(Server::GetInstance().GetFabricTable().AddFabricDelegate(&removals),
                  CHIP_NO_ERROR);
        stored();
    });
}

// Work for the Matter thread `ms` from now (from the Matter thread).
std::deque<std::function<void()>> later_work;
// The timers carry no work of their own: each one that fires takes the front of the queue. Work
// must therefore be queued in the order in which it falls due.
void later(uint32_t ms, std::function<void()> work) {
    later_work.push_back(std::move(work));
    ASSERT_EQ(chip::DeviceLayer::SystemLayer().StartTimer(
                  chip::System::Clock::Milliseconds32(ms),
                  [](chip::System::Layer*, void*) {
                      // The entry is moved out and popped before it runs, so the work may itself
                      // call later() without disturbing the queue.
                      std::function<void()> next = std::move(later_work.front());
                      later_work.pop_front();
                      next();
                  },
                  reinterpret_cast<void*>(later_work.size())),
              CHIP_NO_ERROR);
}

// Also stops when the board halts, so a crash ends the wait at once rather than at the time limit.
// A halted board gives false even if the condition holds.
bool run_until(const std::function<bool()>& done, sim::Time within = 5 * sim::kSecond) {
    return sim::Board::get().run_until([&] { return done() || sim::Board::get().halted(); },
                                       within) &&
           !sim::Board::get().halted();
}

// Gives an empty vector for any error, so a missing key and an unreadable one look the same.
// Values of up to 64 bytes can be read.
std::vector<uint8_t> stored_value(const char* key) {
    uint8_t value[64];
    size_t read = 0;
    if (chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get(key, value, sizeof(value),
                                                                    &read) != CHIP_NO_ERROR) {
        return {};
    }
    return std::vector<uint8_t>(value, value + read);
}

}  // namespace

// Defined outside the unnamed namespace because the stack calls it by its global name. It notes
// each change for the tests to count.
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& path, uint8_t,
                                       uint16_t, uint8_t* value) {
    changes.push_back({path.mEndpointId, path.mClusterId, path.mAttributeId, *value});
}

namespace {

TEST(MatterServer, WithoutFabricsTheBasicWindowOpensForNineHundredSeconds) {
    static sim::Time opened = 0;
    static bool started = false;
    boot([] {
        // Taken before Init, which opens the window, so the measured span covers the whole time it
        // is open.
        opened = sim::Board::get().now();
        ASSERT_EQ(start_server(), CHIP_NO_ERROR);
        started = true;
    });
    ASSERT_TRUE(run_until([] { return started; }));
    EXPECT_EQ(Server::GetInstance().GetSecuredPort(), 5540);
    EXPECT_EQ(Server::GetInstance().GetUserDirectedCommissioningPort(), 5550);
    EXPECT_TRUE(Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
    // One second short of the limit the window must still be open; the wait below then allows 2
    // seconds, up to 901, for it to close.
    sim::Board::get().run_for(899 * sim::kSecond);
    EXPECT_TRUE(Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
    ASSERT_TRUE(run_until(
        [] {
            return !Server::GetInstance()
                        .GetCommissioningWindowManager()
                        .IsCommissioningWindowOpen();
        },
        2 * sim::kSecond));
    // The wait only proves closing somewhere between 899 and 901 seconds; this narrows it to 900
    // give or take 0.1.
    EXPECT_NEAR(static_cast<double>(sim::Board::get().now() - opened), 900.0 * sim::kSecond,
                0.1 * sim::kSecond);
    EXPECT_TRUE(sim::matter::logged("Commissioning window timed out"));
}

TEST(MatterServer, SetupDataThatCannotServeFailsInitWithItsError) {
    struct Case {
        size_t salt;
        size_t verifier;
        CHIP_ERROR missing;
        CHIP_ERROR result;
    };
    // The table brackets the accepted sizes: a salt of 16 to 32 bytes and a verifier of exactly
    // 97. The last case has valid sizes but a provider that fails, and Init must return that very
    // error.
    static const Case cases[] = {
        {16, 97, CHIP_NO_ERROR, CHIP_NO_ERROR},
        {32, 97, CHIP_NO_ERROR, CHIP_NO_ERROR},
        {15, 97, CHIP_NO_ERROR, CHIP_ERROR_INVALID_ARGUMENT},
        {33, 97, CHIP_NO_ERROR, CHIP_ERROR_INVALID_ARGUMENT},
        {16, 96, CHIP_NO_ERROR, CHIP_ERROR_INVALID_ARGUMENT},
        {16, 98, CHIP_NO_ERROR, CHIP_ERROR_INVALID_ARGUMENT},
        {16, 97, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND,
         CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND},
    };
    // A fatal ASSERT only leaves the lambda it stands in, so `done` then stays false and the wait
    // at the end cannot find it set.
    static bool done = false;
    boot([] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.salt) + " " + std::to_string(c.verifier));
            commissionable.salt.assign(c.salt, 0x11);
            commissionable.verifier.assign(c.verifier, 0x04);
            commissionable.missing = c.missing;
            EXPECT_EQ(start_server(), c.result);
            EXPECT_EQ(Server::GetInstance().IsInitialized(), c.result == CHIP_NO_ERROR);
            // Shutdown follows failed starts as well, so each case begins from a stopped server.
            Server::GetInstance().Shutdown();
        }
        // The last case left the provider failing; without this line its error would reach the
        // window calls below.
        commissionable.missing = CHIP_NO_ERROR;
        chip::CommissioningWindowManager& window =
            Server::GetInstance().GetCommissioningWindowManager();
        // One second outside each end of the accepted range of 180 to 900 seconds.
        for (const uint32_t seconds : {179u, 901u}) {
            EXPECT_EQ(window.OpenBasicCommissioningWindow(chip::System::Clock::Seconds32(seconds)),
                      CHIP_ERROR_INVALID_ARGUMENT);
        }
        // A refused duration must not leave a window open behind it.
        EXPECT_FALSE(window.IsCommissioningWindowOpen());
        EXPECT_EQ(window.OpenBasicCommissioningWindow(chip::System::Clock::Seconds16(180)),
                  CHIP_NO_ERROR);
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterServer, OnOffIsStoredAndReportedOnlyWhenItChanges) {
    static bool done = false;
    boot_server([] {
        OnOffServer& server = OnOffServer::Instance();
        // Starts as the opposite of the expected value, so the check fails if the getter reports
        // success without writing.
        bool value = true;
        EXPECT_EQ(server.getOnOffValue(1, &value), Status::Success);
        EXPECT_FALSE(value);
        // Two On commands from the off state: the first changes the value and is reported, the
        // second finds it on already, so one change is counted.
        EXPECT_EQ(server.setOnOffValue(1, OnOffCommands::On::Id, false), Status::Success);
        EXPECT_EQ(server.setOnOffValue(1, OnOffCommands::On::Id, false), Status::Success);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].endpoint, 1);
        EXPECT_EQ(changes[0].cluster, 0x0006u);
        EXPECT_EQ(changes[0].attribute, 0x0000u);
        EXPECT_EQ(changes[0].value, 1);
        // The key is made of endpoint, cluster and attribute in hexadecimal: endpoint 1, cluster
        // 6, attribute 0.
        EXPECT_EQ(stored_value("g/a/1/6/0"), std::vector<uint8_t>{1});
        // Toggle takes the light from on to off, so the Off that follows changes nothing and the
        // count stops at 2.
        EXPECT_EQ(server.setOnOffValue(1, OnOffCommands::Toggle::Id, false), Status::Success);
        EXPECT_EQ(server.setOnOffValue(1, OnOffCommands::Off::Id, false), Status::Success);
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[1].value, 0);
        EXPECT_EQ(stored_value("g/a/1/6/0"), std::vector<uint8_t>{0});
        // An endpoint without the cluster and an unknown command id give different errors;
        // endpoint 0 is refused on reading as well.
        EXPECT_EQ(server.setOnOffValue(2, OnOffCommands::On::Id, false),
                  Status::UnsupportedEndpoint);
        EXPECT_EQ(server.setOnOffValue(1, 7, false), Status::UnsupportedCommand);
        EXPECT_EQ(server.getOnOffValue(0, &value), Status::UnsupportedEndpoint);
        // The refused calls must not have reported anything either.
        EXPECT_EQ(changes.size(), 2u);
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterServer, StartUpOnOffTakesZeroToTwoOrNull) {
    static bool done = false;
    boot_server([] {
        for (const StartUp mode : {StartUp::kOff, StartUp::kOn, StartUp::kToggle}) {
            EXPECT_EQ(StartUpOnOff::Set(1, mode), Status::Success);
            chip::app::DataModel::Nullable<StartUp> read;
            EXPECT_EQ(StartUpOnOff::Get(1, read), Status::Success);
            ASSERT_FALSE(read.IsNull());
            EXPECT_EQ(read.Value(), mode);
            // The mode is stored as its plain number in one byte, under attribute 4003 in
            // hexadecimal.
            EXPECT_EQ(stored_value("g/a/1/6/4003"),
                      std::vector<uint8_t>{static_cast<uint8_t>(mode)});
        }
        // 3 is the first value past kToggle, 200 one far beyond it; both are refused rather than
        // stored.
        for (const uint8_t bad : {3, 200}) {
            EXPECT_EQ(StartUpOnOff::Set(1, static_cast<StartUp>(bad)), Status::ConstraintError);
        }
        EXPECT_EQ(StartUpOnOff::SetNull(1), Status::Success);
        // Starts out non-null, so IsNull below holds only if Get really writes the null.
        chip::app::DataModel::Nullable<StartUp> read(StartUp::kOn);
        EXPECT_EQ(StartUpOnOff::Get(1, read), Status::Success);
        EXPECT_TRUE(read.IsNull());
        // Null is stored as 0xFF, the value Matter reserves for null in a nullable 8-bit enum.
        EXPECT_EQ(stored_value("g/a/1/6/4003"), std::vector<uint8_t>{0xFF});
        EXPECT_EQ(StartUpOnOff::Set(2, StartUp::kOn), Status::UnsupportedEndpoint);
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterServer, StartUpOnOffIsAppliedAtInitWithoutAChangeReport) {
    struct Case {
        bool stored;
        int start_up;  // -1: null
        bool expected;
    };
    // Null keeps the stored state, 0 forces off, 1 forces on and 2 inverts. So {false, 2, true}
    // starts from a stored off and must come up on.
    static const Case cases[] = {
        {false, -1, false}, {true, -1, true}, {true, 0, false}, {false, 1, true},
        {false, 2, true},   {true, 2, false}, {true, 1, true},
    };
    static bool done = false;
    boot_server([] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.stored) + " " + std::to_string(c.start_up));
            // State and mode are both set while the server runs, then take effect in the start
            // that follows the Shutdown.
            OnOffServer::Instance().setOnOffValue(
                1, c.stored ? OnOffCommands::On::Id : OnOffCommands::Off::Id, false);
            c.start_up < 0 ? StartUpOnOff::SetNull(1)
                           : StartUpOnOff::Set(1, static_cast<StartUp>(c.start_up));
            Server::GetInstance().Shutdown();
            // Cleared between Shutdown and the new start, so the reports of the setup are gone and
            // anything found below came from Init.
            changes.clear();
            ASSERT_EQ(start_server(), CHIP_NO_ERROR);
            // Set to the wrong answer first, so a getter that writes nothing is caught.
            bool value = !c.expected;
            EXPECT_EQ(OnOffServer::Instance().getOnOffValue(1, &value), Status::Success);
            EXPECT_EQ(value, c.expected);
            // The applied state must be written back as well: a stored on with mode 0 has to read
            // 0 here. A missing value passes only where off is expected.
            const std::vector<uint8_t> stored = stored_value("g/a/1/6/0");
            // never switched on: nothing was ever stored
            if (!stored.empty() || c.expected) {
                EXPECT_EQ(stored, std::vector<uint8_t>{static_cast<uint8_t>(c.expected)});
            }
            EXPECT_TRUE(changes.empty());
        }
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterServer, FabricsPersistAndTheirRemovalsAreHeard) {
    static bool done = false;
    boot_server([] {
        // The reference stays good over the restart below, because the server is a single instance
        // that is stopped and started, not replaced.
        chip::FabricTable& fabrics = Server::GetInstance().GetFabricTable();
        chip::FabricIndex first = 0;
        chip::FabricIndex second = 0;
        ASSERT_EQ(fabrics.AddNewFabric(7, 0x1234, 0xFFF1, &first), CHIP_NO_ERROR);
        ASSERT_EQ(fabrics.AddNewFabric(8, 0x5678, 0xFFF2, &second), CHIP_NO_ERROR);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 2);
        // ids only: fabric id, node id, vendor id
        EXPECT_EQ(stored_value("f/1/m").size(), 18u);
        Server::GetInstance().Shutdown();
        ASSERT_EQ(start_server(), CHIP_NO_ERROR);
        // The restart has to bring both fabrics back from the store.
        EXPECT_EQ(fabrics.FabricCount(), 2);
        // The window opens by itself only when there is no fabric, and two were loaded.
        EXPECT_FALSE(
            Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
        ASSERT_NE(fabrics.FindFabricWithIndex(2), nullptr);
        EXPECT_EQ(fabrics.FindFabricWithIndex(2)->GetNodeId(), 0x5678u);
        EXPECT_EQ(fabrics.FindFabricWithIndex(2)->GetVendorId(), 0xFFF2);
        // Drops the "committed" entries of the two additions, so the comparison below sees only
        // the removal.
        removals.heard.clear();
        // Registered again for the restarted server. The exact list below also shows that each
        // removal is heard once, not twice.
        ASSERT_EQ(fabrics.AddFabricDelegate(&removals), CHIP_NO_ERROR);
        EXPECT_EQ(fabrics.Delete(1), CHIP_NO_ERROR);
        // Deleting an index that is already gone fails, and the list below shows that the delegate
        // is not told about it.
        EXPECT_EQ(fabrics.Delete(1), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(removals.heard, (std::vector<std::string>{"will 1", "removed 1 left 1"}));
        EXPECT_TRUE(stored_value("f/1/m").empty());
        chip::FabricIndex third = 0;
        ASSERT_EQ(fabrics.AddNewFabric(9, 1, 1, &third), CHIP_NO_ERROR);
        EXPECT_EQ(third, 3);  // indices are not reused at once
        fabrics.DeleteAllFabrics();
        EXPECT_EQ(fabrics.FabricCount(), 0);
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterServer, ADamagedFabricListLoadsOnlyWhatItsRecordsBackUp) {
    static bool done = false;
    // Uses boot, not boot_server, because the damaged records must be in the store before Init
    // loads the table.
    boot([] {
        using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
        // next index, a count far beyond the table, a duplicate, an index
        // without a record, and the invalid 0 and 255
        const uint8_t list[] = {3, 200, 1, 1, 2, 0, 255};
        ASSERT_EQ(KeyValueStoreMgr().Put("g/fidx", list, sizeof(list)), CHIP_NO_ERROR);
        // The ids are little-endian: fabric 1, node 0x22, and the bytes F1 FF for vendor 0xFFF1,
        // as the checks below read them back.
        const uint8_t record[18] = {1, 0, 0, 0, 0, 0, 0, 0, 0x22, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0xFF};
        ASSERT_EQ(KeyValueStoreMgr().Put("f/1/m", record, sizeof(record)), CHIP_NO_ERROR);
        // Index 2 is in the list, but its record has 5 bytes instead of 18, so that fabric must
        // not be loaded.
        const uint8_t short_record[5] = {};
        ASSERT_EQ(KeyValueStoreMgr().Put("f/2/m", short_record, sizeof(short_record)),
                  CHIP_NO_ERROR);
        ASSERT_EQ(start_server(), CHIP_NO_ERROR);
        chip::FabricTable& fabrics = Server::GetInstance().GetFabricTable();
        // Of the entries 1, 1, 2, 0 and 255 only index 1 has a full record, and its duplicate must
        // not count twice.
        EXPECT_EQ(fabrics.FabricCount(), 1);
        ASSERT_NE(fabrics.FindFabricWithIndex(1), nullptr);
        EXPECT_EQ(fabrics.FindFabricWithIndex(1)->GetNodeId(), 0x22u);
        EXPECT_EQ(fabrics.FindFabricWithIndex(1)->GetVendorId(), 0xFFF1);
        chip::FabricIndex added = 0;
        ASSERT_EQ(fabrics.AddNewFabric(5, 6, 7, &added), CHIP_NO_ERROR);
        // The list's first byte, 3, is still honoured as the next index although the rest of the
        // list was damaged.
        EXPECT_EQ(added, 3);
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterServer, TheTableHoldsFiveFabrics) {
    static bool done = false;
    boot_server([] {
        chip::FabricTable& fabrics = Server::GetInstance().GetFabricTable();
        for (int i = 0; i < 5; ++i) {
            // Only the node id differs, 100 to 104, so sharing a fabric id does not stop an
            // addition here. The index output is optional, hence the nullptr.
            ASSERT_EQ(fabrics.AddNewFabric(1, 100 + i, 1, nullptr), CHIP_NO_ERROR);
        }
        // The sixth fabric is refused for lack of room, and the five already there stay.
        EXPECT_EQ(fabrics.AddNewFabric(1, 200, 1, nullptr), CHIP_ERROR_NO_MEMORY);
        EXPECT_EQ(fabrics.FabricCount(), 5);
        done = true;
    });
    sim::testing::run_to(done);
}

TEST(MatterServer, FactoryResetDeletesAllFabricsThenErasesTheStores) {
    static bool checked = false;
    // The store is read on the Matter thread and the results kept in statics, so the checks can
    // run afterwards in the test body.
    static std::vector<uint8_t> fabric_list_after;
    static std::vector<uint8_t> on_off_after;
    boot_server([] {
        chip::FabricTable& fabrics = Server::GetInstance().GetFabricTable();
        ASSERT_EQ(fabrics.AddNewFabric(1, 2, 3, nullptr), CHIP_NO_ERROR);
        ASSERT_EQ(fabrics.AddNewFabric(1, 3, 3, nullptr), CHIP_NO_ERROR);
        OnOffServer::Instance().setOnOffValue(1, OnOffCommands::On::Id, false);
        // Forgets the two "committed" entries, leaving only what the reset causes.
        removals.heard.clear();
        // The reset is only scheduled here and runs once the event loop gets to it, so its effects
        // cannot be checked in this lambda.
        Server::GetInstance().ScheduleFactoryReset();
        // 100 ms gives the scheduled reset time to finish before the store is read.
        later(100, [] {
            fabric_list_after = stored_value("g/fidx");
            on_off_after = stored_value("g/a/1/6/0");
            checked = true;
        });
    });
    sim::testing::run_to(checked);
    // Fabrics go from the highest index down, and each is announced before it is removed: 2 leaves
    // one, then 1 leaves none.
    EXPECT_EQ(removals.heard, (std::vector<std::string>{"will 2", "removed 2 left 1", "will 1",
                                                        "removed 1 left 0"}));
    EXPECT_TRUE(sim::matter::logged("Performing factory reset"));
    // An empty result means the key is gone. Both the fabric list and the light's state were
    // stored before the reset.
    EXPECT_TRUE(fabric_list_after.empty());
    EXPECT_TRUE(on_off_after.empty());
}

TEST(MatterServer, IdentifyCountsDownOnceASecond) {
    static std::vector<std::pair<std::string, sim::Time>> calls;
    // Static, because the cluster code keeps using the object and its callbacks after the boot
    // function has returned.
    static Identify identify(
        1,
        [](Identify*) {
            calls.push_back({"start", sim::Board::get().now()});
        },
        [](Identify*) {
            calls.push_back({"stop", sim::Board::get().now()});
        },
        Identify::IdentifyTypeEnum::kVisibleIndicator);
    boot_server([] { EXPECT_TRUE(chip::app::Clusters::Identify::HandleIdentify(1, 3)); });
    ASSERT_TRUE(run_until([] { return !calls.empty(); }));
    EXPECT_EQ(calls[0].first, "start");
    EXPECT_EQ(chip::app::Clusters::Identify::GetIdentifyTime(1), 3);
    // After 1.5 seconds one whole second has been counted, so 3 has become 2.
    sim::Board::get().run_for(1500 * sim::kMillisecond);
    EXPECT_EQ(chip::app::Clusters::Identify::GetIdentifyTime(1), 2);
    ASSERT_TRUE(run_until([] { return calls.size() == 2; }));
    EXPECT_EQ(calls[1].first, "stop");
    // The stop callback comes when the count reaches 0, three seconds after the start, within 0.05
    // seconds.
    EXPECT_NEAR(static_cast<double>(calls[1].second - calls[0].second), 3.0 * sim::kSecond,
                0.05 * sim::kSecond);

    // The controller's Identify; 0 ends it early.
    controller::identify(100);
    ASSERT_TRUE(run_until([] { return calls.size() == 3; }));
    EXPECT_EQ(calls[2].first, "start");
    controller::identify(0);
    ASSERT_TRUE(run_until([] { return calls.size() == 4; }));
    EXPECT_EQ(calls[3].first, "stop");
    // The stop has to come within a second of the start, which only the early end explains, since
    // 100 seconds were asked for.
    EXPECT_LT(calls[3].second - calls[2].second, sim::kSecond);
}

TEST(MatterServer, TheControllerCommissionsAndControlsTheNode) {
    static bool started = false;
    boot_server([] { started = true; });
    ASSERT_TRUE(run_until([] { return started; }));
    chip::FabricTable& fabrics = Server::GetInstance().GetFabricTable();

    controller::pase_established();
    // The session event is awaited by its number. A session type of 1 stands for the PASE session
    // just set up.
    ASSERT_TRUE(run_until([] { return seen_event(0x8018); }));
    EXPECT_EQ(events.back().session_type, 1);

    controller::commissioning_complete();
    ASSERT_TRUE(run_until([] { return seen_event(0x800F); }));
    EXPECT_EQ(fabrics.FabricCount(), 1);
    EXPECT_EQ(events.back().fabric_index, 1);
    // The completed commissioning has to close the window that opened at the start for want of a
    // fabric.
    EXPECT_FALSE(Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
    EXPECT_EQ(removals.heard, (std::vector<std::string>{"committed 1"}));

    controller::case_established();
    // Waits on the count because an event of this type was already seen for the PASE session, so
    // seen_event would return at once. It also requires that the start itself recorded no event.
    ASSERT_TRUE(run_until([] { return events.size() == 3; }));
    EXPECT_EQ(events.back().type, 0x8018);
    // Type 2 tells the CASE session apart from the PASE session's 1.
    EXPECT_EQ(events.back().session_type, 2);

    controller::fail_safe_expired();
    ASSERT_TRUE(run_until([] { return seen_event(0x8010); }));

    controller::on_off(true);
    ASSERT_TRUE(run_until([] { return !changes.empty(); }));
    EXPECT_EQ(changes.back().value, 1);
    controller::on_off(true);  // no change, no report
    controller::on_off(false);
    ASSERT_TRUE(run_until([] { return changes.size() >= 2; }));
    // Reaching two reports is not proof that there are only two; the extra 50 ms would let a
    // surplus one arrive before the exact count is checked.
    sim::Board::get().run_for(50 * sim::kMillisecond);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back().value, 0);

    // No fabric has index 9, so the controller must get the table's error back as its answer.
    controller::remove_fabric(9);
    ASSERT_TRUE(run_until([] { return controller::removal().has_value(); }));
    EXPECT_EQ(controller::removal()->error, CHIP_ERROR_INVALID_ARGUMENT.AsInteger());
    // Without this the next wait would be satisfied by the answer for fabric 9.
    controller::clear_answers();
    controller::remove_fabric(1);
    ASSERT_TRUE(run_until([] { return controller::removal().has_value(); }));
    EXPECT_EQ(controller::removal()->error, 0u);
    EXPECT_EQ(fabrics.FabricCount(), 0);
    EXPECT_EQ(removals.heard.back(), "removed 1 left 0");
    // Every request made above must have been taken up by the end.
    EXPECT_EQ(controller::pending(), 0u);
}

TEST(MatterServer, AttestationIsSignedThroughTheProvider) {
    static bool started = false;
    boot_server([] { started = true; });
    ASSERT_TRUE(run_until([] { return started; }));
    std::array<uint8_t, 32> nonce{};
    for (size_t i = 0; i < nonce.size(); ++i) {
        // Gives 0, 7, 14 and so on up to 217, all different, so a shifted or reordered message
        // would show.
        nonce[i] = static_cast<uint8_t>(i * 7);
    }
    controller::request_attestation(nonce);
    ASSERT_TRUE(run_until([] { return controller::attestation().has_value(); }));
    const controller::Answer answer = *controller::attestation();
    EXPECT_EQ(answer.error, 0u);
    // The answer is a 64-byte signature followed by the device certificate.
    ASSERT_EQ(answer.data.size(), 64u + attestation.dac.size());
    EXPECT_EQ(attestation.signed_message, std::vector<uint8_t>(nonce.begin(), nonce.end()));
    for (size_t i = 0; i < nonce.size(); ++i) {
        // The fake signs by adding 1 to each message byte, so 0, 7, 14 become 1, 8, 15 and tie the
        // signature to this nonce.
        EXPECT_EQ(answer.data[i], static_cast<uint8_t>(nonce[i] + 1));
    }
    EXPECT_EQ(std::vector<uint8_t>(answer.data.begin() + 64, answer.data.end()), attestation.dac);

    controller::clear_answers();
    // A signing failure must reach the controller as its own error code, with no partial data.
    attestation.sign_error = CHIP_ERROR_INTERNAL;
    controller::request_attestation(nonce);
    ASSERT_TRUE(run_until([] { return controller::attestation().has_value(); }));
    EXPECT_EQ(controller::attestation()->error, CHIP_ERROR_INTERNAL.AsInteger());
    EXPECT_TRUE(controller::attestation()->data.empty());
}

TEST(MatterServer, BasicInformationComesFromTheProviders) {
    static bool started = false;
    boot_server([] { started = true; });
    ASSERT_TRUE(run_until([] { return started; }));
    controller::read_basic_information();
    ASSERT_TRUE(run_until([] { return controller::basic_information().has_value(); }));
    const std::string text = *controller::basic_information();
    // Each expected line ends in its newline, so "HardwareVersion=2" cannot match a longer number
    // such as 20. The part number is expected as an error line, and the fields after it must still
    // be there.
    for (const char* line :
         {"VendorName=Zorvik\n", "VendorID=65521\n", "ProductID=32769\n", "SerialNumber=SN-0001\n",
          "PartNumber error 0xa0\n", "HardwareVersion=2\n", "HardwareVersionString=1.0\n",
          "ManufacturingDate=2025-05-31\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

TEST(MatterServer, PairingCodesComeFromTheProviders) {
    static bool done = false;
    // No server is started: the codes are built from the installed providers alone.
    boot([] {
        const chip::RendezvousInformationFlags onNetwork(
            chip::RendezvousInformationFlag::kOnNetwork);
        char qr[256];
        char manual[27];
        chip::MutableCharSpan qr_span(qr);
        chip::MutableCharSpan manual_span(manual);
        EXPECT_EQ(GetQRCode(qr_span, onNetwork), CHIP_NO_ERROR);
        EXPECT_STREQ(qr, "MT:-24J0AFN00KA0648G00");
        EXPECT_EQ(GetManualPairingCode(manual_span, onNetwork), CHIP_NO_ERROR);
        EXPECT_STREQ(manual, "34970112332");

        // 87654321 is one of the passcodes that Matter rules out as too simple, so no code may be
        // made from it.
        commissionable.passcode = 87654321;
        // A new span over the same buffer, because a successful call shrinks its span to the
        // length of the code.
        chip::MutableCharSpan invalid(qr);
        EXPECT_EQ(GetQRCode(invalid, onNetwork), CHIP_ERROR_INVALID_ARGUMENT);
        // The buffer still held the valid code from above, so an empty string proves that a
        // failure clears it.
        EXPECT_STREQ(qr, "");
        // Here the provider itself fails, and its error must come through unchanged instead of the
        // one for a bad passcode.
        commissionable.missing = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        chip::MutableCharSpan missing(manual);
        EXPECT_EQ(GetManualPairingCode(missing, onNetwork),
                  CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        EXPECT_STREQ(manual, "");
        done = true;
    });
    sim::testing::run_to(done);
}

}  // namespace
