// The Bluetooth LE service on the board with the peer on channel 5: system
// commands and their replies, status reports, the service objects' exchanges
// with the side that owns the values, and the frames refused on arrival. The
// worker is a recording stand-in; a firmware thread of the test's own plays
// its part where a central would write.
#include "ble_srv.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "applications.h"
#include "ble_characteristic.h"
#include "intercom.h"
#include "intercom_test_harness.h"
#include "peer_ble.h"
#include "peer_board.h"
#include "qoro/core/qoro_record.h"
#include "sim/board.h"
#include "testing/ble_pack_builder.h"
#include "testing/ble_worker_fake.h"

using ble_testing::worker_fake;
using Bytes = std::vector<uint8_t>;

namespace {

// Only the intercom and the service under test are listed for the board; the intercom is needed
// because ble_alloc opens its record.
constexpr std::array<OndrelInternalApplication, 2> services = {{
    {intercom_srv, "IntercomSrv", "intercom", 2048},
    {ble_srv, "BleSrv", "ble", 4096},
}};

}  // namespace

extern "C" {
const OndrelInternalApplication* const ONDREL_SERVICES = services.data();
const size_t ONDREL_SERVICES_COUNT = services.size();
const OndrelInternalOnStartHook* const ONDREL_ON_SYSTEM_START = nullptr;
const size_t ONDREL_ON_SYSTEM_START_COUNT = 0;
}

namespace {

constexpr sim::Time kWithin = 3 * sim::kSecond;
constexpr uint8_t kNordic = BleServiceIndexNordicUart;
constexpr uint16_t kUartRxHandle = 0x1A;
constexpr uint16_t kUartCntHandle = 0x1F;

std::vector<std::pair<uint16_t, Bytes>> first_values(uint8_t service) {
    return peer::ble_default_values(service);
}

class BleSrvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fake's record outlives a test, so counts such as inits and starts begin at zero only
        // through this reset.
        worker_fake() = {};
        // The peer's side of the channel is in place before the firmware boots and the link
        // starts, so it misses no early frame.
        ble = std::make_unique<peer::BleChannel>(other_side.link());
        // The boot job goes on as the firmware thread that serves jobs; in_firmware and the other
        // helpers depend on it.
        intercom_test::boot_firmware([this] {
            intercom_test::watch_status();
            jobs.serve();
        });
        other_side.link().start();
        ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kWithin));
        // Link status Ok alone is not enough: the service opens its channel from an event that
        // follows it, and a command sent earlier would find no receiver.
        ASSERT_TRUE(run_until([this] { return ble->firmware_ready(); }));
    }
    void TearDown() override {
        // A firmware halt can come after a test's last expectation, so each test ends by looking
        // for one and prints the log with it.
        EXPECT_FALSE(sim::Board::get().halted()) << sim::Board::get().halt_reason() << "\n"
                                                 << intercom_test::log();
    }

    bool run_until(const std::function<bool()>& done, sim::Time within = kWithin) {
        return sim::Board::get().run_until(done, within);
    }
    void run_for(sim::Time time) {
        // The condition is never true, so the full time passes. Tests use it to show that
        // something does not happen.
        sim::Board::get().run_until([] { return false; }, time);
    }

    // A system command and its reply; null when none came.
    const peer::BleSystemReply* system(uint8_t code, const Bytes& data = {}) {
        // The reply is looked up by code and number, so an earlier reply to the same command is
        // not mistaken for this one.
        const uint32_t num = ble->command(code, data);
        if (!run_until([&] { return ble->reply(code, num) != nullptr; }, 2 * sim::kSecond)) {
            // A test may expect no reply and then send another command, as after Disable in Error,
            // so the unanswered one is given up first.
            ble->abandon();
            return nullptr;
        }
        return ble->reply(code, num);
    }

    BleState status() {
        BleState state = {};
        const peer::BleSystemReply* reply = system(BleCommandGetStatus);
        EXPECT_NE(reply, nullptr);
        if (reply != nullptr) {
            EXPECT_EQ(reply->data.size(), sizeof(state));
            std::memcpy(&state, reply->data.data(), std::min(sizeof(state), reply->data.size()));
        }
        return state;
    }

    // Brings the firmware to Ready. It leaves two system replies behind, one to Init and one to
    // the closing GetStatus, which a test that counts replies has to include.
    void init_all() {
        ASSERT_NE(system(BleCommandInit), nullptr);
        for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
            ble->init_service(s, first_values(s));
        }
        ASSERT_TRUE(run_until([this] {
            for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
                if (!ble->initialised(s)) {
                    return false;
                }
            }
            return true;
        })) << intercom_test::log();
        ASSERT_EQ(status().status, BleServiceStatusReady);
    }

    // The firmware's view, read in a firmware thread.
    Bytes firmware_value(uint8_t service, uint16_t index) {
        Bytes value;
        // The call waits for the job, so value can be captured by reference. An empty result means
        // an empty characteristic or a job that did not finish in time.
        jobs.run(
            [&] {
                Ble* instance = static_cast<Ble*>(qoro_record_open("ble"));
                BleCharacteristicObject* c =
                    ble_service_get_char(ble_get_service(instance, service), index);
                const uint8_t* data = ble_characteristic_get_data(c);
                value.assign(data, data + ble_characteristic_get_data_size(c));
            },
            kWithin);
        return value;
    }

    // A central's write as the worker hands it over.
    // Posted, so that it runs as the board next runs; the result lands in write_result.
    void central_writes(uint8_t service, uint16_t index, uint16_t handle, const Bytes& value) {
        // Starts from Refused, so a later Pending can only have come from this write.
        write_result = BleServiceWriteRefused;
        // The job runs after this function has returned, so index, handle and value are captured
        // by copy; a reference would dangle.
        jobs.post([=, this] {
            Ble* instance = static_cast<Ble*>(qoro_record_open("ble"));
            uint8_t att_error = 0;
            write_result = ble_service_write_char_data_or_cccd_by_handle(
                ble_get_service(instance, service), index, handle, value.data(), value.size(),
                &att_error);
        });
    }
    BleServiceWriteResult write_result = BleServiceWriteRefused;

    void in_firmware(std::function<void()> job) { ASSERT_TRUE(jobs.run(std::move(job), kWithin)); }

    // Declared before ble, which is built on its link: members are destroyed in reverse order, so
    // the link outlives the channel.
    peer::BoardPeer other_side;
    std::unique_ptr<peer::BleChannel> ble;
    intercom_test::FirmwareJobs jobs;
};

// ---- system commands

TEST_F(BleSrvTest, SixInitsMakeItReadyWithOneWorker) {
    BleState before = status();
    EXPECT_EQ(before.status, BleServiceStatusReset);
    EXPECT_EQ(std::string(before.remote_device_address, 18), std::string(18, '\0'));

    // Init does not look at its data; the two arbitrary bytes show that the reply sends them back.
    const peer::BleSystemReply* init = system(BleCommandInit, {0xAB, 0xCD});
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->header.frame_type, BleIntercomFrameTypeResponse);
    EXPECT_EQ(init->header.result, 1);
    EXPECT_EQ(init->data, (Bytes{0xAB, 0xCD}));
    for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
        ble->init_service(s, first_values(s));
        // After each of the first five services the status must still be Reset, because the wait
        // callback finds at least one that is not ready. The sixth is checked after the loop.
        if (s + 1u < BLE_SERVICE_COUNT) {
            ASSERT_TRUE(run_until([&] { return ble->initialised(s); }));
            EXPECT_EQ(status().status, BleServiceStatusReset) << "after service " << int(s);
        }
    }
    ASSERT_TRUE(run_until([&] { return ble->initialised(BLE_SERVICE_COUNT - 1); }));
    EXPECT_EQ(status().status, BleServiceStatusReady);

    // Again: the same worker, nothing registered twice.
    ASSERT_NE(system(BleCommandInit), nullptr);
    ble->init_service(BleServiceIndexBattery, {{0, {100}}, {1, {0, 0, 0}}});
    ASSERT_TRUE(run_until([&] { return ble->initialised(BleServiceIndexBattery); }));
    // Init found the worker already made, so it was created once, and the six registrations, one
    // per service, did not grow with the second Battery init.
    EXPECT_EQ(worker_fake().inits, 1);
    EXPECT_EQ(worker_fake().registrations, 6);
    EXPECT_EQ(worker_fake().names, std::vector<std::string>{"Zorvik"});
}

TEST_F(BleSrvTest, EnableAnswersTheStatusItReaches) {
    init_all();
    const peer::BleSystemReply* enable = system(BleCommandEnable);
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->header.result, 1);
    // The fake starts without a pairing, so idle_status gives Advertising; with paired set further
    // down the same Enable gives Connectable.
    EXPECT_EQ(enable->data, Bytes{BleServiceStatusAdvertising});
    EXPECT_EQ(status().status, BleServiceStatusAdvertising);

    const peer::BleSystemReply* disable = system(BleCommandDisable);
    ASSERT_NE(disable, nullptr);
    EXPECT_EQ(disable->header.result, 1);
    EXPECT_TRUE(disable->data.empty());
    EXPECT_EQ(worker_fake().stops, 1);
    EXPECT_EQ(status().status, BleServiceStatusReady);

    worker_fake().paired = true;
    enable = system(BleCommandEnable);
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->data, Bytes{BleServiceStatusConnectable});
    ASSERT_NE(system(BleCommandDisable), nullptr);

    // A device that does not advertise: not enabled, Ready, and a retry may follow.
    worker_fake().advertises = false;
    enable = system(BleCommandEnable);
    ASSERT_NE(enable, nullptr);
    // The worker was started yet is neither connected nor advertising, so result is 0 and the byte
    // is the status fallen back to, Ready.
    EXPECT_EQ(enable->header.result, 0);
    EXPECT_EQ(enable->data, Bytes{BleServiceStatusReady});
    EXPECT_EQ(status().status, BleServiceStatusReady);
}

// Commands repeated, or in a state that makes them moot, answer what is.
TEST_F(BleSrvTest, CommandsInEveryStateAnswerTheStateReached) {
    init_all();
    // One command of the sequence: connected is what the worker reports during it, result and data
    // are the reply expected, and status is what GetStatus must say afterwards.
    struct Step {
        const char* what;
        uint8_t command;
        bool connected;
        uint8_t result;
        Bytes data;
        uint8_t status;
    };
    const std::vector<Step> steps = {
        {"Disable while disabled", BleCommandDisable, false, 1, {}, BleServiceStatusReady},
        {"Enable",
         BleCommandEnable,
         false,
         1,
         {BleServiceStatusAdvertising},
         BleServiceStatusAdvertising},
        {"Enable again",
         BleCommandEnable,
         false,
         1,
         {BleServiceStatusAdvertising},
         BleServiceStatusAdvertising},
        {"Enable while connected",
         BleCommandEnable,
         true,
         1,
         {BleServiceStatusConnected},
         BleServiceStatusConnected},
        {"Disable", BleCommandDisable, false, 1, {}, BleServiceStatusReady},
        {"Disable again", BleCommandDisable, false, 1, {}, BleServiceStatusReady},
    };
    for (const Step& step : steps) {
        worker_fake().connected = step.connected;
        const peer::BleSystemReply* reply = system(step.command);
        ASSERT_NE(reply, nullptr) << step.what;
        EXPECT_EQ(reply->header.result, step.result) << step.what;
        EXPECT_EQ(reply->data, step.data) << step.what;
        EXPECT_EQ(status().status, step.status) << step.what;
    }
    // Three Enables and three Disables were sent, but the fake counts only real changes: the first
    // Enable starts it and the first Disable after that stops it.
    EXPECT_EQ(worker_fake().starts, 1);
    EXPECT_EQ(worker_fake().stops, 1);
}

TEST_F(BleSrvTest, BeforeInitNothingWaitsForAWorker) {
    // Enable answers result 0 with the current status, Reset. It must not start a worker that does
    // not exist yet.
    const peer::BleSystemReply* enable = system(BleCommandEnable);
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->header.result, 0);
    EXPECT_EQ(enable->data, Bytes{BleServiceStatusReset});

    const peer::BleSystemReply* forget = system(BleCommandForgetPairing, {7, 8});
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(forget->header.result, 0);
    // ForgetPairing leaves the data as it came, so {7, 8} returns even with a failed result.
    EXPECT_EQ(forget->data, (Bytes{7, 8}));
    EXPECT_EQ(worker_fake().inits, 0);
    EXPECT_EQ(worker_fake().forgets, 0);
}

TEST_F(BleSrvTest, ForgetPairingAnswersTheWorkersResult) {
    init_all();
    worker_fake().paired = true;
    const peer::BleSystemReply* forget = system(BleCommandForgetPairing);
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(forget->header.result, 1);
    EXPECT_FALSE(worker_fake().paired);
    worker_fake().forget_result = false;
    forget = system(BleCommandForgetPairing);
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(forget->header.result, 0);
}

TEST_F(BleSrvTest, ConnectionChangesReachThePeerAsStatusReports) {
    init_all();
    ASSERT_NE(system(BleCommandEnable), nullptr);
    // The report is made in a firmware thread, as the worker's is. It travels through the engine
    // as a SetStatus, so the peer sees it a little later and the test waits for the count.
    in_firmware([] { ble_testing::worker_fake_report(true, "11:22:33:44:55:66"); });
    ASSERT_TRUE(run_until([&] { return ble->status_reports().size() == 1; }));
    EXPECT_EQ(ble->status_reports()[0].status, BleServiceStatusConnected);
    EXPECT_EQ(ble->status_reports()[0].address, "11:22:33:44:55:66");
    BleState state = status();
    EXPECT_EQ(state.status, BleServiceStatusConnected);
    EXPECT_STREQ(state.remote_device_address, "11:22:33:44:55:66");

    in_firmware([] { ble_testing::worker_fake_report(false, nullptr); });
    ASSERT_TRUE(run_until([&] { return ble->status_reports().size() == 2; }));
    EXPECT_EQ(ble->status_reports()[1].status, BleServiceStatusAdvertising);
    // A disconnect starts from a zeroed state, so the old address is gone from the report.
    EXPECT_EQ(ble->status_reports()[1].address, "");

    worker_fake().paired = true;
    in_firmware([] { ble_testing::worker_fake_report(false, nullptr); });
    ASSERT_TRUE(run_until([&] { return ble->status_reports().size() == 3; }));
    EXPECT_EQ(ble->status_reports()[2].status, BleServiceStatusConnectable);
    EXPECT_EQ(status().status, BleServiceStatusConnectable);
}

TEST_F(BleSrvTest, ReportsThatMeetAFullQueueKeepTheLatest) {
    init_all();
    // "BleSrv" is held in a slow Enable while the worker reports twelve
    // changes: ten fill the queue, the eleventh is kept, the twelfth replaces it.
    worker_fake().start_delay_ms = 1000;
    const uint32_t enable = ble->command(BleCommandEnable);
    // Long enough for the Enable to reach the worker's 1000 ms start, so that the reports below
    // meet a busy service.
    run_for(20 * sim::kMillisecond);
    in_firmware([] {
        // Eleven connected reports and then one disconnected make twelve. The last one differs, so
        // the final status shows whether the twelfth replaced the eleventh.
        for (int i = 0; i < 11; ++i) {
            ble_testing::worker_fake_report(true, "11:22:33:44:55:66");
        }
        ble_testing::worker_fake_report(false, nullptr);
    });
    ASSERT_TRUE(run_until([&] { return ble->reply(BleCommandEnable, enable) != nullptr; }));
    // Ten from the queue and the one kept: 11 of 12 arrive. The further 500 ms would show a
    // twelfth.
    ASSERT_TRUE(run_until([&] { return ble->status_reports().size() == 11; }));
    run_for(500 * sim::kMillisecond);
    EXPECT_EQ(ble->status_reports().size(), 11u);
    EXPECT_EQ(ble->status_reports().back().status, BleServiceStatusAdvertising);
    EXPECT_EQ(intercom_test::log_count("status kept for later"), 2u);
    EXPECT_EQ(status().status, BleServiceStatusAdvertising);
}

TEST_F(BleSrvTest, SetStatusFromTheOtherSideIsCheckedThenEchoed) {
    init_all();
    struct Case {
        const char* what;
        Bytes data;
        bool taken;
    };
    // Builds the 19 bytes of a BleState. The rest of the address stays zero, so any text up to 17
    // characters ends in a NUL.
    auto state = [](uint8_t status, const char* address) {
        BleState s = {};
        s.status = status;
        std::memcpy(s.remote_device_address, address, std::strlen(address));
        Bytes bytes(sizeof(s));
        std::memcpy(bytes.data(), &s, sizeof(s));
        return bytes;
    };
    Bytes short_data = state(5, "");
    short_data.pop_back();
    Bytes no_nul = state(5, "AA:BB:CC:DD:EE:FF");
    // Offset 18 is the last byte: one status byte, then 17 address characters at 1 to 17, then the
    // NUL that is overwritten here.
    no_nul[18] = 'X';
    // Each refused case breaks one rule and keeps the others. The address without its first colon,
    // for example, is still 17 characters long.
    const std::vector<Case> cases = {
        {"18 bytes", short_data, false},
        {"status 7", state(7, ""), false},
        {"lower-case address", state(5, "aa:bb:cc:dd:ee:ff"), false},
        {"colon missing", state(5, "AABB:CC:DD:EE:FF0"), false},
        {"no NUL", no_nul, false},
        {"Connected with an address", state(5, "AA:BB:CC:DD:EE:FF"), true},
        {"Advertising, no address", state(3, ""), true},
    };
    for (const Case& c : cases) {
        const size_t reports = ble->status_reports().size();
        const BleState before = status();
        // SetStatus gets no response, so the test sends it without waiting for one and lets 100 ms
        // pass before it looks.
        ble->command(BleCommandSetStatus, c.data);
        run_for(100 * sim::kMillisecond);
        const BleState after = status();
        if (c.taken) {
            BleState sent;
            std::memcpy(&sent, c.data.data(), sizeof(sent));
            EXPECT_EQ(after.status, sent.status) << c.what;
            EXPECT_EQ(ble->status_reports().size(), reports + 1) << c.what;
        } else {
            EXPECT_EQ(after.status, before.status) << c.what;
            EXPECT_EQ(ble->status_reports().size(), reports) << c.what;
        }
    }
}

TEST_F(BleSrvTest, DeinitLeavesErrorAndDisableThenAnswersNothing) {
    init_all();
    ASSERT_NE(system(BleCommandEnable), nullptr);
    ble->command(BleCommandDeinit);
    run_for(100 * sim::kMillisecond);
    EXPECT_EQ(worker_fake().stops, 1);
    EXPECT_EQ(status().status, BleServiceStatusError);
    // In Error, Disable stops the worker and returns without a reply, so the helper gives up after
    // its 2 seconds. GetStatus does still answer.
    EXPECT_EQ(system(BleCommandDisable), nullptr);
    EXPECT_EQ(status().status, BleServiceStatusError);
    std::string error;
    in_firmware([&] { error = ble_get_error(static_cast<Ble*>(qoro_record_open("ble"))); });
    EXPECT_EQ(error, "Intercom error");
    for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
        // Starts as true, so a job that never ran cannot pass for a service that is not ready.
        bool ready = true;
        in_firmware([&] {
            ready = ble_service_is_ready(
                ble_get_service(static_cast<Ble*>(qoro_record_open("ble")), s));
        });
        EXPECT_FALSE(ready) << int(s);
    }

    // Back from Error: Init, and each service again with every characteristic.
    ASSERT_NE(system(BleCommandInit), nullptr);
    for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
        std::vector<std::pair<uint16_t, Bytes>> values;
        for (uint16_t c = 0; c < peer::ble_services()[s].characteristics.size(); ++c) {
            Bytes value = ble->value(s, c);
            if (value.empty()) {
                // A characteristic for which the peer holds no value gets zeros of its initial
                // size, so that none is left out or sent empty.
                value.assign(peer::ble_services()[s].characteristics[c].initial_size, 0);
            }
            values.emplace_back(c, value);
        }
        ble->init_service(s, values);
    }
    // Waiting for the last service is enough, because Ready in the next check needs all six.
    ASSERT_TRUE(run_until([&] { return ble->initialised(BLE_SERVICE_COUNT - 1); }));
    EXPECT_EQ(status().status, BleServiceStatusReady);
    EXPECT_EQ(intercom_test::log_count("sequence mismatch"), 0u) << intercom_test::log();
}

TEST_F(BleSrvTest, ASystemFrameDuringASlowEnableIsLost) {
    init_all();
    worker_fake().start_delay_ms = 500;
    const uint32_t enable = ble->command(BleCommandEnable);
    run_for(20 * sim::kMillisecond);
    // Sent raw with its own number 99, because the Enable is still unanswered. It arrives while
    // that command holds the mailbox for 500 ms and is dropped after waiting 100.
    ble->send_raw(peer::ble_frame(BleIntercomFrameSourceSystem, BleCommandGetStatus, 0, 99,
                                  BleIntercomFrameTypeRequest, {}));
    ASSERT_TRUE(run_until([&] { return ble->reply(BleCommandEnable, enable) != nullptr; }));
    // A lost frame ends only a command that the firmware itself started, and the Enable came from
    // the peer, so its answer is unaffected.
    EXPECT_EQ(ble->reply(BleCommandEnable, enable)->data, Bytes{BleServiceStatusAdvertising});
    EXPECT_EQ(intercom_test::log_count("Packet lost!"), 1u) << intercom_test::log();
    run_for(200 * sim::kMillisecond);
    EXPECT_EQ(ble->replies().size(), 3u);  // Init, GetStatus of init_all, Enable
    // A further command is answered, which shows that the mailbox was given back after the Enable.
    EXPECT_EQ(status().status, BleServiceStatusAdvertising);
}

TEST_F(BleSrvTest, ALinkErrorLeavesErrorAndTheIntercomErrorText) {
    init_all();
    ASSERT_NE(system(BleCommandEnable), nullptr);
    // The other side stops taking frames: the firmware's next one is stuck.
    other_side.link().set_rts(false);
    // The request itself gets through; it is the firmware's reply that cannot leave, and its
    // timeout takes the link into error.
    ble->send_raw(peer::ble_frame(BleIntercomFrameSourceSystem, BleCommandGetStatus, 0, 7,
                                  BleIntercomFrameTypeRequest, {}));
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusErrorTimeout, kWithin));
    std::string error;
    BleServiceStatus state = BleServiceStatusReset;
    // The Deinit handler stops the worker first and sets text and status right after, so this
    // count tells that the handler has been reached.
    ASSERT_TRUE(run_until([&] { return worker_fake().stops == 1; }));
    // GetStatus could not be answered over the stuck link, so the state is read inside the
    // firmware.
    in_firmware([&] {
        Ble* instance = static_cast<Ble*>(qoro_record_open("ble"));
        error = ble_get_error(instance);
        state = ble_get_status(instance);
    });
    EXPECT_EQ(error, "Intercom error");
    EXPECT_EQ(state, BleServiceStatusError);
}

// Each class of frame outside the protocol is dropped on arrival: no reply,
// no status change, nothing reaches a service.
TEST_F(BleSrvTest, MalformedFramesChangeNothing) {
    init_all();
    using peer::ble_frame;
    // A well-formed pack, so the service cases can be refused only for the field they name.
    const Bytes pack = peer::BlePack().request(1, 1, Bytes(4, 9)).bytes();
    Bytes size_mismatch = ble_frame(BleIntercomFrameSourceSystem, BleCommandEnable, 0, 1,
                                    BleIntercomFrameTypeRequest, {1, 2});
    size_mismatch.pop_back();
    // With the 14-byte header, 991 bytes of data make 1005, one more than allowed.
    Bytes too_long = ble_frame(BleIntercomFrameSourceSystem, BleCommandEnable, 0, 1,
                               BleIntercomFrameTypeRequest, Bytes(991, 0));
    struct Case {
        const char* what;
        Bytes frame;
    };
    const std::vector<Case> cases = {
        {"shorter than a header", Bytes(13, 0)},
        {"size disagrees with the header", size_mismatch},
        {"longer than 1004 bytes", too_long},
        {"source 0", ble_frame(0, BleCommandEnable, 0, 1, BleIntercomFrameTypeRequest, {})},
        {"source 3", ble_frame(3, BleCommandEnable, 0, 1, BleIntercomFrameTypeRequest, {})},
        {"frame type 0", ble_frame(BleIntercomFrameSourceSystem, BleCommandEnable, 0, 1, 0, {})},
        {"frame type 3", ble_frame(BleIntercomFrameSourceSystem, BleCommandEnable, 0, 1, 3, {})},
        {"system command 0", ble_frame(BleIntercomFrameSourceSystem, 0, 0, 1, 1, {})},
        {"system command 8", ble_frame(BleIntercomFrameSourceSystem, 8, 0, 1, 1, {})},
        {"a Response for Deinit",
         ble_frame(BleIntercomFrameSourceSystem, BleCommandDeinit, 0, 1, 2, {})},
        {"a Response for SetStatus",
         ble_frame(BleIntercomFrameSourceSystem, BleCommandSetStatus, 0, 1, 2, Bytes(19, 0))},
        {"service command 0", ble_frame(BleIntercomFrameSourceService, 0, kNordic, 1, 1, pack)},
        {"service command 5", ble_frame(BleIntercomFrameSourceService, 5, kNordic, 1, 1, pack)},
        {"service index 6",
         ble_frame(BleIntercomFrameSourceService, BleServiceCommandUpdate, 6, 1, 1, pack)},
    };
    const size_t replies = ble->replies().size();
    const size_t frames = ble->service_frames_received();
    const Bytes count = firmware_value(kNordic, 2);
    for (const Case& c : cases) {
        ble->send_raw(c.frame);
        run_for(50 * sim::kMillisecond);
        EXPECT_EQ(ble->replies().size(), replies) << c.what;
        EXPECT_EQ(ble->service_frames_received(), frames) << c.what;
    }
    // One log line per case shows that the frame check itself refused each frame and no later
    // stage did.
    EXPECT_EQ(intercom_test::log_count("Malformed frame"), cases.size()) << intercom_test::log();
    // Several cases carry Enable, so an accepted one would show up as a start.
    EXPECT_EQ(worker_fake().starts, 0);
    EXPECT_EQ(firmware_value(kNordic, 2), count);
    EXPECT_EQ(status().status, BleServiceStatusReady);
}

// ---- the service side against the service objects

TEST_F(BleSrvTest, NordicUartInitResponseIsByteExact) {
    ASSERT_NE(system(BleCommandInit), nullptr);
    ble->init_service(kNordic, {});
    ASSERT_TRUE(run_until([&] { return ble->initialised(kNordic); }));
    Bytes expected = peer::ble_frame(
        BleIntercomFrameSourceService, BleServiceCommandInit, kNordic, 0,
        BleIntercomFrameTypeResponse,
        Bytes(peer::BlePack().response(0, 0).response(1, 0).response(2, 0).bytes()));
    // The pack holds a 4-byte head and three 9-byte records without values, 31 bytes in all; with
    // 478 zeros the data is 509 bytes long. The header, made for 31, must then be given the new
    // size.
    expected.resize(expected.size() + 478, 0);
    BleIntercomFrameHeader header;
    std::memcpy(&header, expected.data(), sizeof(header));
    header.data_size = 509;
    std::memcpy(expected.data(), &header, sizeof(header));
    EXPECT_EQ(ble->init_response(kNordic), expected);
    for (uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ble->number(kNordic, i), 1u);
    }
    // Both sides are at 1: the next exchange meets no sequence mismatch.
    ble->set(kNordic, 1, Bytes(237, 0x55));
    ASSERT_TRUE(run_until([&] { return ble->settled(kNordic, 1); }));
    EXPECT_EQ(ble->number(kNordic, 1), 2u);
    EXPECT_EQ(intercom_test::log_count("sequence mismatch"), 0u) << intercom_test::log();
}

TEST_F(BleSrvTest, AFirstValueFixesTheCapacity) {
    ASSERT_NE(system(BleCommandInit), nullptr);
    ble->init_service(BleServiceIndexDeviceInfo, {{0, Bytes(12, 'a')}});
    ASSERT_TRUE(run_until([&] { return ble->initialised(BleServiceIndexDeviceInfo); }));
    EXPECT_EQ(firmware_value(BleServiceIndexDeviceInfo, 0), Bytes(12, 'a'));

    // One byte over the 12 of the first value. The firmware logs it, gives no answer and keeps the
    // old value.
    ble->set(BleServiceIndexDeviceInfo, 0, Bytes(13, 'b'));
    run_for(200 * sim::kMillisecond);
    EXPECT_FALSE(ble->settled(BleServiceIndexDeviceInfo, 0));
    EXPECT_EQ(intercom_test::log_count("Unable to set data, wrong size!"), 1u);
    EXPECT_EQ(firmware_value(BleServiceIndexDeviceInfo, 0), Bytes(12, 'a'));

    // The refused exchange stays unanswered, so the peer drops it before it sends another for this
    // characteristic.
    ble->give_up(BleServiceIndexDeviceInfo, 0);
    ble->set(BleServiceIndexDeviceInfo, 0, Bytes(8, 'c'));
    ASSERT_TRUE(run_until([&] { return ble->settled(BleServiceIndexDeviceInfo, 0); }));
    EXPECT_EQ(firmware_value(BleServiceIndexDeviceInfo, 0), Bytes(8, 'c'));
}

TEST_F(BleSrvTest, ACentralsWriteIsOneRequestConfirmedAfterTheResponse) {
    init_all();
    // The peer receives the request but holds back its response, which lets the test see the time
    // between the two.
    ble->hold_acknowledgements(true);
    const Bytes value(20, 0x3C);
    central_writes(kNordic, 0, kUartRxHandle, value);
    ASSERT_TRUE(run_until([&] { return ble->writes().size() == 1; }));
    EXPECT_EQ(write_result, BleServiceWritePending);
    EXPECT_EQ(ble->writes()[0].service, kNordic);
    EXPECT_EQ(ble->writes()[0].index, 0);
    EXPECT_EQ(ble->writes()[0].value, value);
    run_for(200 * sim::kMillisecond);
    // The central must not be told of success while the other side has not answered.
    EXPECT_TRUE(worker_fake().confirms.empty());

    ble->hold_acknowledgements(false);
    ASSERT_TRUE(run_until([&] { return worker_fake().confirms.size() == 1; }));
    EXPECT_EQ(worker_fake().confirms[0].handle, kUartRxHandle);
    run_for(200 * sim::kMillisecond);
    EXPECT_EQ(worker_fake().confirms.size(), 1u);
    EXPECT_EQ(ble->writes().size(), 1u);
    EXPECT_EQ(firmware_value(kNordic, 0), value);
}

TEST_F(BleSrvTest, InACollisionTheOtherSidesValueStands) {
    init_all();
    const Bytes central(4, 0x11);
    const Bytes ours(4, 0x99);
    // The firmware's Request is held on the wire until ours has crossed it.
    other_side.link().set_rts(false);
    central_writes(kNordic, 2, kUartCntHandle, central);
    run_for(20 * sim::kMillisecond);
    // Both requests are now under way for the same characteristic. The pauses are short, because a
    // link held for long ends in the timeout error of the link test above.
    ble->set(kNordic, 2, ours);
    run_for(20 * sim::kMillisecond);
    other_side.link().set_rts(true);
    ASSERT_TRUE(run_until([&] { return ble->settled(kNordic, 2); })) << intercom_test::log();
    run_for(200 * sim::kMillisecond);
    EXPECT_EQ(ble->crossed_requests(), 1u);
    // The peer owns the values, so 0x99 stands on both sides and the central's 0x11 is
    // overwritten.
    EXPECT_EQ(ble->value(kNordic, 2), ours);
    EXPECT_EQ(firmware_value(kNordic, 2), ours);
    // The central's write still gets its answer.
    EXPECT_EQ(worker_fake().confirms.size(), 1u);
    EXPECT_EQ(ble->stray_responses(), 0u);
    // And the two sides still agree on the numbers.
    ble->set(kNordic, 2, Bytes(4, 0x42));
    ASSERT_TRUE(run_until([&] { return ble->settled(kNordic, 2); }));
    EXPECT_EQ(intercom_test::log_count("sequence mismatch"), 0u) << intercom_test::log();
}

TEST_F(BleSrvTest, MalformedPacksChangeNothing) {
    init_all();
    using ble_testing::PackBuilder;
    struct Case {
        const char* what;
        Bytes pack;
    };
    // Each pack travels in a valid frame, so it is the decoder that must refuse it. The truncated
    // one keeps the 4-byte head, the 9-byte record head and 2 of 4 value bytes; index 3 is just
    // past this service's three characteristics, 0 to 2.
    const std::vector<Case> cases = {
        {"shorter than the head", {1, 0}},
        {"a record past the end",
         PackBuilder().request(2, {1, 2, 3, 4}).truncate(4 + 9 + 2).bytes()},
        {"more records counted than present", PackBuilder().request(2, {1}).count(2).bytes()},
        {"index at the count", PackBuilder().request(3, {1}).bytes()},
        {"frame type 3", PackBuilder().record(2, 3, 1, {1}).bytes()},
        {"an empty request", PackBuilder().request(2, {}).bytes()},
        {"a good record, then a bad one",
         PackBuilder().request(2, {5, 5, 5, 5}, 1).request(7, {1}).bytes()},
        {"one characteristic twice",
         PackBuilder().request(2, {5, 5, 5, 5}, 1).request(2, {6, 6, 6, 6}, 1).bytes()},
    };
    // Characteristic 2 is watched because the last two packs begin with a valid record for it. A
    // decoder that applied records as it read them would leave 5, 5, 5, 5 there before meeting the
    // bad one.
    const Bytes before = firmware_value(kNordic, 2);
    const size_t frames = ble->service_frames_received();
    uint32_t num = 100;
    for (const Case& c : cases) {
        ble->send_raw(peer::ble_frame(BleIntercomFrameSourceService, BleServiceCommandUpdate,
                                      kNordic, num++, BleIntercomFrameTypeRequest, c.pack));
        run_for(50 * sim::kMillisecond);
        EXPECT_EQ(ble->service_frames_received(), frames) << c.what;
        EXPECT_EQ(firmware_value(kNordic, 2), before) << c.what;
    }
    EXPECT_EQ(intercom_test::log_count("update decode error"), cases.size())
        << intercom_test::log();
    // A correct update still goes through afterwards, so the refused packs have not upset the
    // exchange for this characteristic.
    ble->set(kNordic, 2, Bytes(4, 0x42));
    ASSERT_TRUE(run_until([&] { return ble->settled(kNordic, 2); }));
    EXPECT_EQ(firmware_value(kNordic, 2), Bytes(4, 0x42));
}

}  // namespace
