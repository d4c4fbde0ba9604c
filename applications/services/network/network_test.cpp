// The network start-up hook: lwIP's thread, the record "network", interface
// names and the Matter layer's thread checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "network.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_random.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::boot_threads;
using sim::testing::halted_with;
using sim::testing::run_to;
using ::testing::ElementsAre;

namespace {

// Set as the last step of a test's firmware thread; the test body runs the board until it is true.
bool done = false;

// Starts the hook in a thread of its own, as the launcher does.
void start_hook() {
    QoroThread* hook = qoro_thread_alloc_ex(
        "Hook thread", 512,
        [](void*) -> int32_t {
            network_on_system_start();
            return 0;
        },
        nullptr);
    qoro_thread_start(hook);
}

}  // namespace

TEST(NetworkHook, TheRecordWaitsForLwipsThreadAndHoldsTheToken) {
    // Static, so that lambdas without captures can fill them in and the test body can read them
    // afterwards.
    static void* record = nullptr;
    static std::string worker_name;
    static UBaseType_t worker_priority = 0;
    static bool worker_ran = false;
    boot_threads([] {
        qoro_record_init();
        qoro_hal_random_init();
        start_hook();
        // Blocks until the hook has created the record, so the callback below is queued to an lwIP
        // that is already running.
        record = qoro_record_open(RECORD_NETWORK);
        // lwIP runs the function on its own thread, and a null task means the calling one, so the
        // name and priority read are those of that thread.
        tcpip_callback(
            [](void*) {
                worker_name = pcTaskGetName(nullptr);
                worker_priority = uxTaskPriorityGet(nullptr);
                worker_ran = true;
            },
            nullptr);
        done = true;
    });
    run_to(done);
    // The queued function may run after done is set, so the board gets 10 ms more before
    // worker_ran is checked.
    sim::testing::run_without_halt(10 * sim::kMillisecond);
    // Spelled out instead of using NETWORK_TOKEN, so that a changed token shows up here.
    EXPECT_EQ(record, reinterpret_cast<void*>(0xD00DAD));
    ASSERT_TRUE(worker_ran);
    EXPECT_EQ(worker_name, "LwipWorker");
    EXPECT_EQ(worker_priority, QoroThreadPriorityNormal);
}

TEST(NetworkNetifName, IsTheTwoLettersOfTheInterface) {
    static std::vector<std::string> names;
    boot_threads([] {
        struct netif netif = {};
        network_netif_assign_name(&netif, NetworkNetifWifi);
        // The name has two letters and no NUL, hence the explicit length.
        names.emplace_back(netif.name, 2);
        network_netif_assign_name(&netif, NetworkNetifUsb);
        names.emplace_back(netif.name, 2);
        // The right handle passes both checks; a failed one would halt the thread before done is
        // set.
        network_init_current_thread(NETWORK_TOKEN);
        network_deinit_current_thread(NETWORK_TOKEN);
        done = true;
    });
    run_to(done);
    EXPECT_THAT(names, ElementsAre("WL", "EX"));
}

struct FatalCase {
    const char* name;
    void (*body)();
};

class NetworkFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(NetworkFatal, IsAFatalCheck) {
    // Carries the case's function to the lambda below, which captures nothing.
    static void (*body)() = nullptr;
    body = GetParam().body;
    boot_threads([] { body(); });
    EXPECT_TRUE(halted_with("qoro_check failed")) << sim::testing::log_text();
}

// Each row breaks one check. 0xD00DAE is the token plus one, which shows that a handle must be the
// token itself and not just non-null.
INSTANTIATE_TEST_SUITE_P(
    Misuse, NetworkFatal,
    ::testing::Values(
        FatalCase{"NameOfAnUnknownInterface",
                  [] {
                      struct netif netif = {};
                      network_netif_assign_name(&netif, NetworkNetifCount);
                  }},
        FatalCase{"NameOfNoInterface", [] { network_netif_assign_name(nullptr, NetworkNetifWifi); }},
        FatalCase{"InitWithAnotherHandle",
                  [] { network_init_current_thread(reinterpret_cast<Network*>(0xD00DAE)); }},
        FatalCase{"DeinitWithoutHandle", [] { network_deinit_current_thread(nullptr); }},
        FatalCase{"InitDoneWithoutSemaphore", [] { network_tcpip_init_done_callback(nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });
