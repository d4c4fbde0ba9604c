// General Diagnostics of the node: the boot count's range, the fixed
// answers, and one record per lwIP interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network.h"
#include "platform/DiagnosticDataProvider.h"
#include "platform/PlatformManager.h"
#include "platform/zrk/DiagnosticDataProviderImpl.h"
#include "platform/zrk/SilabsConfig.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_random.h"
#include "sim/testing/core_support.h"
#include "test_netif.h"
#include "testing/matter_test_board.h"

namespace {

using chip::DeviceLayer::DiagnosticDataProvider;
using chip::DeviceLayer::DiagnosticDataProviderImpl;
using chip::DeviceLayer::NetworkInterface;
using chip::DeviceLayer::Internal::SilabsConfig;

// Stores four boot counts around the 16-bit limit and reads each back through the provider.
// Results go into static vectors because the lambda captures nothing; they are compared after the
// simulated run has ended.
TEST(MatterDiagnostics, BootCountAbove16BitsIsAnInvalidValue) {
    struct Case {
        uint32_t stored;
        uint32_t error;
    };
    // The last values that fit and the first that do not: 65535 is 0xFFFF, 65536 needs a 17th bit.
    // 0x8F is the integer form of the error GetRebootCount returns for a count out of range.
    const Case cases[] = {{0, 0x00}, {65535, 0x00}, {65536, 0x8F}, {70000, 0x8F}};
    static std::vector<CHIP_ERROR> errors;
    static std::vector<uint16_t> counts;
    static bool done = false;
    // Gives the captureless lambda a way to the local array, which stays alive because the test
    // function waits in run_to.
    static const Case* stored_cases = cases;
    matter_test::boot_with_nvm([] {
        // The stack is brought up before the configuration store is written. A failed ASSERT here
        // leaves the lambda, so `done` is never set.
        ASSERT_EQ(chip::DeviceLayer::PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount,
                                                     stored_cases[i].stored),
                      CHIP_NO_ERROR);
            // A marker that is none of the stored counts: if it is still 7 afterwards, the getter
            // did not write its output.
            uint16_t count = 7;
            errors.push_back(
                DiagnosticDataProviderImpl::GetDefaultInstance().GetRebootCount(count));
            counts.push_back(count);
        }
        done = true;
    });
    sim::testing::run_to(done);
    // Checked with ASSERT because the loop below indexes four results.
    ASSERT_EQ(errors.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(errors[i].AsInteger(), cases[i].error) << cases[i].stored;
        // A good read gives the stored count, a refused one leaves the marker 7.
        EXPECT_EQ(counts[i], cases[i].error == 0 ? cases[i].stored : 7u);
    }
}

// Calls go through the base class reference from GetDiagnosticDataProviderImpl, so the overrides
// are exercised as the stack would reach them.
TEST(MatterDiagnostics, FixedAnswers) {
    static bool done = false;
    matter_test::boot_with_nvm([] {
        DiagnosticDataProvider& provider = chip::DeviceLayer::GetDiagnosticDataProviderImpl();
        uint64_t value = 0;
        EXPECT_EQ(provider.GetUpTime(value), CHIP_ERROR_UNSUPPORTED_ATTRIBUTE);
        EXPECT_TRUE(provider.SupportsWatermarks());
        EXPECT_EQ(provider.GetCurrentHeapFree(value), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        EXPECT_EQ(provider.GetCurrentHeapUsed(value), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        EXPECT_EQ(provider.GetCurrentHeapHighWatermark(value), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        EXPECT_EQ(provider.ResetWatermarks(), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        // Starts at a value other than the expected one, so kUnspecified can only have come from
        // the provider.
        DiagnosticDataProvider::BootReasonType reason =
            DiagnosticDataProvider::BootReasonType::kSoftwareReset;
        EXPECT_EQ(provider.GetBootReason(reason), CHIP_NO_ERROR);
        EXPECT_EQ(reason, DiagnosticDataProvider::BootReasonType::kUnspecified);
        chip::DeviceLayer::GeneralFaults<chip::DeviceLayer::kMaxHardwareFaults> faults;
        EXPECT_EQ(provider.GetActiveHardwareFaults(faults), CHIP_NO_ERROR);
        EXPECT_EQ(faults.size(), 0u);
        // A non-null start value proves that GetThreadMetrics writes the null itself.
        chip::DeviceLayer::ThreadMetrics* metrics =
            reinterpret_cast<chip::DeviceLayer::ThreadMetrics*>(1);
        EXPECT_EQ(provider.GetThreadMetrics(&metrics), CHIP_NO_ERROR);
        EXPECT_EQ(metrics, nullptr);
        // Releasing the null chain must do nothing.
        provider.ReleaseThreadMetrics(metrics);
        done = true;
    });
    sim::testing::run_to(done);
}

// A deep copy of what the test checks in a record. The records are released inside the simulated
// thread, and their spans would dangle by the time the expectations run.
struct Interface {
    std::string name;
    std::vector<uint8_t> mac;
    size_t ipv6_count;
    std::vector<uint8_t> first_ipv6;
    int type;
    bool operational;
    bool reachability_null;
};

// Asks for the chain once before any interface exists and once with two, then compares the copied
// records. Covers the empty chain, the order of the records, the addresses and the release.
TEST(MatterDiagnostics, TwoInterfacesGiveAChainOfTwoRecords) {
    static bool done = false;
    static std::vector<Interface> found;
    static bool empty_before = false;
    // Static, so the captureless lambda can reach them and they outlive the thread that registers
    // them.
    static lwip_testing::TestNetif first{}, second{};
    static const lwip_testing::Mac first_mac = {0x02, 0, 0, 0, 0, 0x01};
    static const lwip_testing::Mac second_mac = {0x02, 0, 0, 0, 0, 0x02};
    sim::testing::boot_threads([] {
        qoro_record_init();
        qoro_hal_random_init();
        // The network is started before the first query, so the empty chain means "no interface
        // added" and not "network not running".
        network_on_system_start();
        DiagnosticDataProviderImpl& provider = DiagnosticDataProviderImpl::GetDefaultInstance();
        // Non-null at first, so that the null of an empty chain must have been written by the
        // call.
        NetworkInterface* chain = reinterpret_cast<NetworkInterface*>(1);
        EXPECT_EQ(provider.GetNetworkInterfaces(&chain), CHIP_NO_ERROR);
        empty_before = chain == nullptr;
        lwip_testing::test_netif_add(first, first_mac);
        lwip_testing::test_netif_add(second, second_mac);
        // Tentative addresses are not offered: duplicate detection ends first.
        qoro_delay_ms(5000);
        EXPECT_EQ(provider.GetNetworkInterfaces(&chain), CHIP_NO_ERROR);
        for (NetworkInterface* record = chain; record != nullptr; record = record->Next) {
            Interface i;
            i.name.assign(record->name.data(), record->name.size());
            i.mac.assign(record->hardwareAddress.begin(), record->hardwareAddress.end());
            i.ipv6_count = record->IPv6Addresses.size();
            // An interface without IPv6 addresses has an empty list, and element 0 must not be
            // read then.
            if (i.ipv6_count > 0) {
                i.first_ipv6.assign(record->IPv6Addresses[0].begin(),
                                    record->IPv6Addresses[0].end());
            }
            i.type = static_cast<int>(record->type);
            i.operational = record->isOperational;
            i.reachability_null = record->offPremiseServicesReachableIPv4.IsNull() &&
                                  record->offPremiseServicesReachableIPv6.IsNull();
            found.push_back(i);
        }
        // `found` holds copies by now, so the chain can go; the second call checks that null is
        // accepted.
        provider.ReleaseNetworkInterfaces(chain);
        provider.ReleaseNetworkInterfaces(nullptr);
        done = true;
    });
    // The limit must exceed the five simulated seconds the thread spends waiting for its
    // addresses.
    sim::testing::run_to(done, 30 * sim::kSecond);
    EXPECT_TRUE(empty_before);
    ASSERT_EQ(found.size(), 2u);
    // lwIP puts the newest interface first.
    const lwip_testing::Mac macs[] = {second_mac, first_mac};
    for (size_t n = 0; n < 2; ++n) {
        const Interface& i = found[n];
        EXPECT_FALSE(i.name.empty());
        EXPECT_EQ(i.mac, std::vector<uint8_t>(macs[n].begin(), macs[n].end()));
        // The one address expected is the link-local one derived from the MAC. ASSERT stops the
        // test before an empty first_ipv6 is compared.
        ASSERT_EQ(i.ipv6_count, 1u);
        const auto link_local = lwip_testing::link_local_of(macs[n]);
        EXPECT_EQ(i.first_ipv6, std::vector<uint8_t>(link_local.begin(), link_local.end()));
        EXPECT_EQ(i.type, 1);  // Wi-Fi: lwIP cannot tell, and the node has only its station
        EXPECT_TRUE(i.operational);
        EXPECT_TRUE(i.reachability_null);
    }
    // Each record must carry its own interface's name.
    EXPECT_NE(found[0].name, found[1].name);
}

}  // namespace
