// The heap: its figures, block sizes, splitting, merging and fatal misuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/memmgr_i.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sim/testing/text_pattern.h"
#include "task.h"

// The firmware's allocation entry points, as firmware code calls them.
extern "C" {
void* qoro_fw_malloc(size_t size);
void qoro_fw_free(void* ptr);
void* qoro_fw_realloc(void* ptr, size_t size);
void* qoro_fw_calloc(size_t count, size_t size);
char* qoro_fw_strdup(const char* s);
}

namespace {

// Set on the board and polled by the test. Nothing here sets it back, so a second run in the same
// process would find it already true.
bool finished = false;

// Runs `body` as the firmware's main on a fresh board, before anything else allocated.
void run_on_board(std::function<void()> body) {
    sim::testing::boot([body = std::move(body)] {
        body();
        finished = true;
        for (;;) {
            xTaskGetTickCount();
        }
    });
    ASSERT_TRUE(sim::Board::get().run_until([] { return finished; }, sim::kSecond));
}

// Passes only if the body brings the board to a halt within a simulated second and the log holds
// the message. The prefix is "[main] " because the crash report prints that when there is no
// current task.
void expect_crash(std::function<void()> body, const char* message) {
    sim::testing::boot_core(std::move(body));
    ASSERT_TRUE(
        sim::Board::get().run_until([] { return sim::Board::get().halted(); }, sim::kSecond));
    EXPECT_THAT(sim::testing::log_text(),
                ::testing::HasSubstr(std::string("[CRASH]") + "[main] " + message));
}

// Copies the entries into the test's own vector and gives the firmware's block back at once, so
// that reading the list leaves no allocation behind.
std::vector<MemmgrFreeBlock> free_list() {
    size_t count = 0;
    MemmgrFreeBlock* copy = __memmgr_heap_free_list_copy(&count);
    std::vector<MemmgrFreeBlock> blocks(copy, copy + count);
    qoro_fw_free(copy);
    return blocks;
}

}  // namespace

TEST(Heap, FiguresOfTheFirstAllocationAndBlockSizes) {
    struct Case {
        size_t request;
        size_t block;
    };
    static std::vector<size_t> taken;
    run_on_board([] {
        // Fills index 0, so the figures checked below start at index 1.
        taken.push_back(0);
        // Has to come first: it sets the heap up, and xPortGetTotalHeapSize asserts that this has
        // happened.
        void* first = qoro_fw_malloc(1);
        taken.push_back(xPortGetTotalHeapSize());
        taken.push_back(xPortGetFreeHeapSize());
        // The expected block is the request plus 8, rounded up to a multiple of 8: 9 makes 17 and
        // so 24, 100 makes 108 and so 112.
        for (const Case& c : {Case{1, 16}, Case{8, 16}, Case{9, 24}, Case{100, 112}}) {
            const size_t before = xPortGetFreeHeapSize();
            qoro_fw_malloc(c.request);
            taken.push_back(before - xPortGetFreeHeapSize() == c.block ? 1 : 0);
        }
        (void)first;
    });
    EXPECT_EQ(taken[1], 205348u);
    // 205336 is the region less 8 bytes for the end marker and 4 for alignment; the first one-byte
    // request took 16 of it.
    EXPECT_EQ(taken[2], 205336u - 16u);
    EXPECT_THAT(std::vector<size_t>(taken.begin() + 3, taken.end()),
                ::testing::ElementsAre(1, 1, 1, 1));
}

TEST(Heap, AFreeBlockIsSplitOnlyWhenMoreThan16BytesWouldRemain) {
    static size_t split_taken = 0;
    static size_t whole_taken = 0;
    run_on_board([] {
        // Two 48-byte holes, each held in place by a guard block.
        void* first_hole = qoro_fw_malloc(40);
        qoro_fw_malloc(1);
        void* second_hole = qoro_fw_malloc(40);
        qoro_fw_malloc(1);
        qoro_fw_free(first_hole);
        qoro_fw_free(second_hole);
        size_t before = xPortGetFreeHeapSize();
        qoro_fw_malloc(16);  // a 24-byte block: 24 bytes more than wanted, split
        split_taken = before - xPortGetFreeHeapSize();
        before = xPortGetFreeHeapSize();
        // The 24 bytes left of the first hole are too small for 32, so first fit moves on to the
        // second hole.
        qoro_fw_malloc(24);  // a 32-byte block: the other hole is only 16 more, taken whole
        whole_taken = before - xPortGetFreeHeapSize();
    });
    EXPECT_EQ(split_taken, 24u);
    EXPECT_EQ(whole_taken, 48u);
}

TEST(Heap, NeighbouringFreeBlocksMergeButNeverWithTheEndMarker) {
    static bool merged = false;
    static std::vector<MemmgrFreeBlock> listed;
    static size_t tail_before = 0;
    static size_t tail_after = 0;
    static bool tail_reusable = false;
    run_on_board([] {
        void* a = qoro_fw_malloc(32);
        void* b = qoro_fw_malloc(32);
        qoro_fw_malloc(1);  // keeps b from merging with the tail
        // Freed in address order, so b is merged downwards into a, and the joined block starts at
        // a's address.
        qoro_fw_free(a);
        qoro_fw_free(b);
        // An 80-byte block fits there only if the two 40-byte blocks became one.
        void* both = qoro_fw_malloc(72);
        merged = both == a;
        listed = free_list();
        // The last block, just below the end marker, taken and given back.
        tail_before = memmgr_heap_get_max_free_block();
        // The request is the block size less its header, so the block fits exactly and the free
        // list is left with nothing but the end marker.
        void* tail = qoro_fw_malloc(tail_before - 8);
        qoro_fw_free(tail);
        tail_after = memmgr_heap_get_max_free_block();
        // The same address for the same size shows that the freed block went back into the list
        // whole, with the marker still behind it.
        tail_reusable = qoro_fw_malloc(tail_before - 8) == tail;
    });
    EXPECT_TRUE(merged);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].size, 0u);  // the list head comes first
    EXPECT_EQ(tail_after, tail_before);
    EXPECT_TRUE(tail_reusable);
}

TEST(Heap, BlocksAreZeroedWhenHandedOutAgainAndWhenFreed) {
    static bool reused_zero = false;
    static bool wiped = false;
    run_on_board([] {
        auto* block = static_cast<uint8_t*>(qoro_fw_malloc(64));
        std::memset(block, 0xA5, 64);
        qoro_fw_free(block);
        // Reads the block after its release on purpose. The list's link and size lie in the header
        // in front of it, so the payload should still show the wipe.
        wiped = block[0] == 0 && block[63] == 0;
        auto* again = static_cast<uint8_t*>(qoro_fw_malloc(64));
        // The check for zeros means something only if it is the same memory. With nothing else
        // allocated, the freed block merges with the tail and first fit returns the same address.
        reused_zero = again == block;
        for (int i = 0; i < 64; ++i) {
            reused_zero = reused_zero && again[i] == 0;
        }
    });
    EXPECT_TRUE(wiped);
    EXPECT_TRUE(reused_zero);
}

TEST(Heap, ReallocAlwaysMovesKeepsTheContentAndHandlesNullAndZero) {
    static bool grew_kept = false;
    static bool shrink_moved = false;
    static bool zero_freed = false;
    static bool null_allocates = false;
    run_on_board([] {
        char* text = qoro_fw_strdup("hello heap");
        char* grown = static_cast<char*>(qoro_fw_realloc(text, 64));
        // The old block is released only after the copy, so the addresses must differ. Byte 63
        // lies beyond the 16 usable bytes of the old 24-byte block and is zero because new blocks
        // are cleared.
        grew_kept = grown != text && std::strcmp(grown, "hello heap") == 0 && grown[63] == 0;
        char* shrunk = static_cast<char*>(qoro_fw_realloc(grown, 5));
        // Only 5 bytes are copied, without a terminator, hence memcmp and not strcmp.
        shrink_moved = shrunk != grown && std::memcmp(shrunk, "hello", 5) == 0;
        const size_t before = xPortGetFreeHeapSize();
        // Null is the normal result for size 0, so the growth of the free figure is what proves
        // the release.
        zero_freed = qoro_fw_realloc(shrunk, 0) == nullptr && xPortGetFreeHeapSize() > before;
        null_allocates = qoro_fw_realloc(nullptr, 16) != nullptr;
    });
    EXPECT_TRUE(grew_kept);
    EXPECT_TRUE(shrink_moved);
    EXPECT_TRUE(zero_freed);
    EXPECT_TRUE(null_allocates);
}

// The first free clears the allocated bit, and the second fails the configASSERT on it, so the
// kernel's message appears and not that of qoro_assert.
TEST(HeapMisuse, DoubleFreeIsAKernelAssertion) {
    expect_crash(
        [] {
            void* block = qoro_fw_malloc(8);
            qoro_fw_free(block);
            qoro_fw_free(block);
        },
        "FreeRTOS Assert");
}

TEST(HeapMisuse, ZeroBytesIsFatal) {
    expect_crash([] { qoro_fw_malloc(0); }, "malloc(0)");
}

// A product of 0 passes the overflow test in calloc and is stopped by pvPortMalloc like any other
// empty request.
TEST(HeapMisuse, CallocWithAZeroProductIsFatal) {
    expect_crash([] { qoro_fw_calloc(0, 16); }, "malloc(0)");
}

TEST(HeapMisuse, CallocWhoseProductOverflows32BitsIsOutOfMemory) {
    // 0x10000 * 0x10001 wraps to 0x10000 in 32 bits: a short block on the device.
    expect_crash([] { qoro_fw_calloc(0x10000, 0x10001); }, "out of memory");
}

// Each round takes 4104 bytes with its header. A fresh heap of 205336 bytes holds 50 of them, so
// the loop ends in the crash soon after.
TEST(HeapMisuse, ExhaustionIsOutOfMemory) {
    expect_crash(
        [] {
            for (;;) {
                qoro_fw_malloc(4096);
            }
        },
        "out of memory");
}

// Does not use expect_crash, because the report names the interrupt here and not "[main] ". The
// allocation is refused on the exception number alone, before the heap is touched.
TEST(HeapMisuse, AllocationInAnInterruptIsFatal) {
    sim::testing::boot_core_scheduler([] {
        qoro_hal_interrupt_set_isr(
            QoroHalInterruptIdTimer0, [](void*) { qoro_fw_malloc(4); }, nullptr);
        // The interrupt is raised from a running task, so the scheduler is already up when the
        // handler allocates.
        sim::testing::create_task("worker", 5, [] {
            NVIC_SetPendingIRQ(TIMER0_IRQn);
            sim::testing::park();
        });
    });
    ASSERT_TRUE(
        sim::Board::get().run_until([] { return sim::Board::get().halted(); }, sim::kSecond));
    EXPECT_THAT(sim::testing::log_text(), ::testing::HasSubstr("[ISR TIMER0] memmgt in ISR"));
}

TEST(Heap, TheFreeListPrintoutStartsWithTheListHead) {
    static std::string printed;
    static bool printed_done = false;
    sim::testing::boot_threads([] {
        qoro_thread_set_stdout_callback(
            [](const char* data, size_t size, void*) { printed.append(data, size); }, nullptr);
        memmgr_heap_printf_free_blocks();
        printed_done = true;
    });
    ASSERT_TRUE(sim::Board::get().run_until([] { return printed_done; }, sim::kSecond));
    std::istringstream lines(printed);
    std::string first;
    std::string second;
    // getline removes only the line feed, so the patterns below still end in the carriage return.
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_TRUE(sim::testing::pattern_matches(first, "A 0x[0-9a-f]+ S 0\r")) << first;
    EXPECT_TRUE(sim::testing::pattern_matches(second, "A 0x[0-9a-f]+ S [1-9][0-9]*\r")) << second;
}
