// lwIP on the board: the core-lock check, lwIP's assertions, its share of the
// firmware heap and an ICMPv6 echo flood through a test interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lwip/api.h"
#include "lwip/mem.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "lwip_port.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro_hal_random.h"
#include "sim/testing/core_support.h"
#include "test_netif.h"

using lwip_testing::Frame;
using lwip_testing::Mac;
using lwip_testing::TestNetif;
using sim::testing::boot_threads;
using sim::testing::halted_with;
using sim::testing::run_to;

namespace {

// Set on the board's thread as the last step of a body and polled by run_to. The tests count on it
// starting false, so each needs a fresh process.
bool done = false;

// lwIP's thread up, as the network hook brings it.
void start_lwip() {
    // Comes first because lwip_port_rand draws on this generator.
    qoro_hal_random_init();
    QoroSemaphore* ready = qoro_semaphore_alloc(1, 0);
    // tcpip_init returns before lwIP's thread has necessarily run. The callback runs in that
    // thread, and the acquire below waits for it, so the semaphore can be freed afterwards.
    tcpip_init([](void* arg) { qoro_semaphore_release(static_cast<QoroSemaphore*>(arg)); }, ready);
    qoro_semaphore_acquire(ready, QoroWaitForever);
    qoro_semaphore_free(ready);
}

// `done` is set only if the body returns; a body that ends in a crash leaves it false, and the
// test then looks for the halt instead.
void in_thread_with_lwip(void (*body)()) {
    static void (*stored)() = nullptr;
    stored = body;
    boot_threads([] {
        start_lwip();
        stored();
        done = true;
    });
}

}  // namespace

TEST(CoreLock, LwipsCallsWorkUnderTheLockAndInLwipsThread) {
    static bool in_worker = false;
    in_thread_with_lwip([] {
        LOCK_TCPIP_CORE();
        udp_remove(udp_new());
        UNLOCK_TCPIP_CORE();
        // Needs no lock of its own: lwIP's thread holds the core lock while it handles a message,
        // so the owner check inside udp_new passes there too.
        tcpip_callback(
            [](void*) {
                udp_remove(udp_new());
                in_worker = true;
            },
            nullptr);
        // tcpip_callback only queues the function; the pause lets lwIP's thread run it before
        // `done` is set.
        qoro_delay_tick(10);
    });
    run_to(done);
    EXPECT_TRUE(in_worker);
}

// By now start_lwip has made the lock, so the check no longer returns early: the owner is not the
// calling thread, and qoro_check fails with that thread's name in the log.
TEST(CoreLock, ACallWithoutTheLockIsFatal) {
    in_thread_with_lwip([] { udp_new(); });
    EXPECT_TRUE(halted_with("[test] qoro_check failed")) << sim::testing::log_text();
}

TEST(LwipAssertion, EndsInTheCrashRoutineWithItsText) {
    // lwip_port_mem_free accepts null, so the expected text can come only from lwIP's own
    // assertion in mem_free, by way of lwip_port_assert_failed.
    in_thread_with_lwip([] { mem_free(nullptr); });
    EXPECT_TRUE(halted_with("[test] rmem != NULL")) << sim::testing::log_text();
}

TEST(LwipHeap, IsRefusedBeyondItsShareAndGivenBackWhole) {
    static std::vector<int64_t> seen;
    // lwIP itself is not started: only the port's heap functions run, so the figures are theirs
    // alone.
    boot_threads([] {
        const size_t free_before = memmgr_get_free_heap();
        std::vector<void*> blocks;
        // Ends at the first refusal. With an alignment of 4 a block counts as 1004 bytes, so the
        // loop stops when less than that is left of the share.
        while (void* block = lwip_port_mem_malloc(1000)) {
            blocks.push_back(block);
        }
        seen.push_back(static_cast<int64_t>(blocks.size()));
        seen.push_back(lwip_port_mem_get_used() <= MEM_SIZE);
        seen.push_back(lwip_port_mem_malloc(0) == nullptr);
        // The product would overflow size_t; the count is compared with MEM_SIZE / 4 before
        // anything is multiplied.
        seen.push_back(lwip_port_mem_calloc(SIZE_MAX / 2, 4) == nullptr);
        for (void* block : blocks) {
            lwip_port_mem_free(block);
        }
        seen.push_back(static_cast<int64_t>(lwip_port_mem_get_used()));
        seen.push_back(memmgr_get_free_heap() == free_before);
        auto* zeroed = static_cast<unsigned char*>(lwip_port_mem_calloc(10, 10));
        // The first and the last of the 100 bytes.
        seen.push_back(zeroed[0] == 0 && zeroed[99] == 0);
        lwip_port_mem_free(zeroed);
        done = true;
    });
    run_to(done);
    // Blocks of 1000 bytes, each with its size word, up to the share.
    EXPECT_THAT(seen, ::testing::ElementsAre(MEM_SIZE / (1000 + MEM_ALIGNMENT), 1, 1, 1, 0, 1, 1));
}

// ---- an ICMPv6 echo flood

namespace {

constexpr Mac own_mac = {0x02, 0x00, 0x00, 0x91, 0x70, 0x01};

// One flood's parameters. Requests go round the sources in turn: 400 requests from 10 sources make
// 40 each.
struct Flood {
    const char* name;
    bool peer_known;    // the peer made itself known with a neighbour solicitation
    int sources;        // distinct senders
    size_t payload;     // bytes of each echo request
    int requests;
    size_t fragment_size;  // 0: unfragmented
};

// Free heap and lwIP's share before and after a flood, the highest share sampled during it, and
// counts of the frames lwIP sent.
struct FloodResult {
    size_t heap_before = 0, heap_after = 0;
    size_t lwip_before = 0, lwip_after = 0, lwip_peak = 0;
    int replies = 0, solicitations = 0;
};

TestNetif test_netif;
// Input and output of run_flood are globals because it is passed as a plain function pointer
// without an argument.
Flood flood;
FloodResult result;

void add_and_wait_until_preferred();

// Only the last byte differs: source 0 ends in 0x10, source 9 in 0x19.
Mac peer_mac(int source) {
    return {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(0x10 + source)};
}

// Heap figures while lwIP's thread sits between messages.
void sample(size_t& heap, size_t& lwip) {
    LOCK_TCPIP_CORE();
    heap = memmgr_get_free_heap();
    lwip = lwip_port_mem_get_used();
    UNLOCK_TCPIP_CORE();
}

void run_flood() {
    add_and_wait_until_preferred();
    const lwip_testing::Ip6 own = test_netif_link_local(test_netif);
    // A solicitation carries its sender's hardware address, so lwIP can answer this peer without
    // asking for the address first.
    if (flood.peer_known) {
        test_netif_inject(test_netif, lwip_testing::neighbour_solicitation(
                                          own_mac, peer_mac(0), lwip_testing::link_local_of(peer_mac(0)), own));
    }
    // The answer to the solicitation has to be out before the list is cleared and the first sample
    // taken, or it would count as part of the flood.
    qoro_delay_tick(100);
    test_netif.sent.clear();
    sample(result.heap_before, result.lwip_before);
    for (int i = 0; i < flood.requests; ++i) {
        const Mac from = peer_mac(i % flood.sources);
        const lwip_testing::Ip6 source = lwip_testing::link_local_of(from);
        const auto sequence = static_cast<uint16_t>(i);
        if (flood.fragment_size == 0) {
            test_netif_inject(test_netif, lwip_testing::echo_request(own_mac, from, source, own,
                                                                     sequence, flood.payload));
        } else {
            for (const Frame& fragment : lwip_testing::fragmented_echo_request(
                     own_mac, from, source, own, sequence, flood.payload, flood.fragment_size)) {
                test_netif_inject(test_netif, fragment);
            }
        }
        // Unfragmented requests go in bursts of four (the pause follows i = 3, 7, 11), fragmented
        // ones pause after each. The peak is read only at these pauses, so a shorter spike between
        // them goes unseen.
        if (i % 4 == 3 || flood.fragment_size != 0) {
            qoro_delay_tick(1);
            result.lwip_peak = std::max(result.lwip_peak, lwip_port_mem_get_used());
        }
    }
    // Long enough for every neighbour entry to be resolved or given up.
    qoro_delay_tick(15000);
    sample(result.heap_after, result.lwip_after);
    for (const Frame& frame : test_netif.sent) {
        // A fragmented reply shows as its fragments.
        result.replies += lwip_testing::icmp6_type_of(frame) == 129 ||
                          lwip_testing::is_ip6_fragment(frame);
        // ICMPv6 type 135 is a neighbour solicitation, 129 above an echo reply. Each comparison
        // adds 0 or 1; a reply in several fragments counts several times, so the test asks only
        // for more than zero.
        result.solicitations += lwip_testing::icmp6_type_of(frame) == 135;
    }
}

// A new IPv6 address is tentative until duplicate detection ends, and lwIP does not use it as a
// source before. The wait gives up after 500 rounds of 10 ticks and returns either way.
void add_and_wait_until_preferred() {
    test_netif_add(test_netif, own_mac);
    for (int waited = 0; netif_ip6_addr_state(&test_netif.netif, 0) != IP6_ADDR_PREFERRED &&
                         waited < 5000;
         waited += 10) {
        qoro_delay_tick(10);
    }
}

class EchoFlood : public ::testing::TestWithParam<Flood> {};

}  // namespace

TEST_P(EchoFlood, LeavesTheHeapAsItWas) {
    // Must be set before the boot, since run_flood reads it on the board's thread.
    flood = GetParam();
    in_thread_with_lwip(run_flood);
    // The limit has to cover the address wait of up to 5000 ticks and the final 15000, together 20
    // seconds at 1 ms a tick, plus the flood itself.
    run_to(done, 60 * sim::kSecond);
    EXPECT_EQ(result.heap_after, result.heap_before);
    EXPECT_EQ(result.lwip_after, result.lwip_before);
    EXPECT_LE(result.lwip_peak, static_cast<size_t>(MEM_SIZE));
    if (flood.peer_known) {
        EXPECT_GT(result.replies, 0);
    } else {
        // The queued copies took lwIP up to its share, and were all given back.
        EXPECT_EQ(result.replies, 0);
        EXPECT_GT(result.solicitations, 0);
        EXPECT_GT(result.lwip_peak, static_cast<size_t>(MEM_SIZE / 2));
    }
}

// Values follow the order of Flood's fields: the first case sends 400 unfragmented requests of
// 1000 bytes from one known peer. The name becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(
    Floods, EchoFlood,
    ::testing::Values(Flood{"AnsweredToAKnownPeer", true, 1, 1000, 400, 0},
                      // Every reply waits for its neighbour: lwIP's share runs out, not the heap.
                      Flood{"QueuedForUnresolvedNeighbours", false, 10, 1400, 400, 0},
                      // Reassembled requests, replies sent in fragments.
                      Flood{"FragmentedAnsweredToAKnownPeer", true, 1, 4000, 60, 1448},
                      Flood{"FragmentedQueuedForUnresolvedNeighbours", false, 10, 4000, 60, 1448}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Netconn, AUdpDatagramReachesItsReceiverThroughItsMailbox) {
    static std::vector<int64_t> seen;
    static std::string received;
    in_thread_with_lwip([] {
        add_and_wait_until_preferred();
        // Taken once the interface and its address are up, so that the later comparison covers the
        // connection and its datagram alone.
        const size_t free_before = memmgr_get_free_heap();
        const auto mailboxes_before = lwip_stats.sys.mbox.used;
        struct netconn* conn = netconn_new(NETCONN_UDP_IPV6);
        seen.push_back(netconn_bind(conn, IP6_ADDR_ANY, 5540));
        // The connection's receive mailbox is the one expected here; after netconn_delete the same
        // difference must be 0.
        seen.push_back(lwip_stats.sys.mbox.used - mailboxes_before);
        const Mac peer = peer_mac(0);
        const std::string text = "on";
        test_netif_inject(test_netif,
                          lwip_testing::udp_frame(own_mac, peer, lwip_testing::link_local_of(peer),
                                                  49152, test_netif_link_local(test_netif), 5540,
                                                  {text.begin(), text.end()}));
        struct netbuf* buf = nullptr;
        // Blocks this thread until lwIP's thread has put the datagram into the mailbox.
        seen.push_back(netconn_recv(conn, &buf));
        void* data = nullptr;
        u16_t length = 0;
        netbuf_data(buf, &data, &length);
        // Copied out first, because `data` points into the buffer that netbuf_delete releases.
        received.assign(static_cast<const char*>(data), length);
        seen.push_back(netbuf_fromport(buf));
        netbuf_delete(buf);
        netconn_delete(conn);
        seen.push_back(lwip_stats.sys.mbox.used - mailboxes_before);
        seen.push_back(memmgr_get_free_heap() == free_before);
    });
    run_to(done);
    // In order: bind result, mailboxes added, receive result, sender's port, mailboxes left over,
    // heap restored.
    EXPECT_THAT(seen, ::testing::ElementsAre(ERR_OK, 1, ERR_OK, 49152, 0, 1));
    EXPECT_EQ(received, "on");
}
