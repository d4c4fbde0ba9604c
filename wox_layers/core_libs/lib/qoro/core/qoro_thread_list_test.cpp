// The thread list: snapshots of the kernel's tasks and their share of the processor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/qoro_thread.h"
#include "qoro/core/qoro_thread_list.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::boot_threads;

namespace {

// Set as the last step of a test's thread code, so the results are complete when run() sees it.
bool done = false;

// Runs the simulated board until the flag is set and fails the test if that takes longer than the
// given simulated time.
void run(sim::Time within = 10 * sim::kSecond) {
    ASSERT_TRUE(sim::testing::run_until_set(done, within));
}

// Copies of an item's fields, held as strings because the item and the texts it points to can
// vanish with the task or the list. The share starts at -1, which no computed share can equal.
struct Row {
    std::string name;
    std::string app_id;
    std::string state;
    uint32_t stack_size = 0;
    float cpu = -1;
};

std::vector<Row> rows_of(QoroThreadList* list) {
    std::vector<Row> rows;
    for (size_t i = 0; i < qoro_thread_list_size(list); ++i) {
        const QoroThreadListItem* item = qoro_thread_list_get_at(list, i);
        rows.push_back({item->name, item->app_id, item->state, item->stack_size, item->cpu});
    }
    return rows;
}

// Returns the first row of that name, or null. The pointer leads into the vector passed in, so it
// lasts as long as that vector stays unchanged.
const Row* find(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& row : rows) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

// Takes three snapshots: before the worker's busy spell, 1000 ticks later, and after the worker
// has been replaced by another thread. The lambda captures nothing, so its results go to static
// vectors that are checked once the board has stopped running.
TEST(ThreadListSnapshot, ATaskThatRanHalfTheSecondShowsFiftyPercentAndTheListFollowsTheTasks) {
    static std::vector<Row> first, second, third;
    static QoroThread* worker;
    boot_threads([] {
        worker = qoro_thread_alloc_ex(
            "worker", 2048,
            [](void*) -> int32_t {
                (void)qoro_thread_flags_wait(1, QoroFlagWaitAny, QoroWaitForever);
                // Started by flag 1, the loop holds the processor for 500 ticks, then the second
                // wait keeps the worker alive and blocked for the next snapshot.
                const uint32_t start = xTaskGetTickCount();
                while (xTaskGetTickCount() - start < 500) {
                    // busy: every kernel call costs board time
                }
                (void)qoro_thread_flags_wait(2, QoroFlagWaitAny, QoroWaitForever);
                return 0;
            },
            nullptr);
        // Above the booting thread's priority, so that setting the flag switches to the worker at
        // once instead of leaving it ready.
        qoro_thread_set_priority(worker, QoroThreadPriorityHigh);
        qoro_thread_start(worker);
        QoroThreadList* list = qoro_thread_list_alloc();
        // Lets the worker reach its first wait before the snapshot. Its counter must have left 0
        // by then, as a previous counter of 0 would make the next share 0.
        qoro_delay_tick(10);
        qoro_thread_enumerate(list);
        first = rows_of(list);
        const uint32_t start = xTaskGetTickCount();
        qoro_thread_flags_set(qoro_thread_get_id(worker), 1);  // runs at once, for 500 ms
        // Setting the flag returns after the worker's 500 ticks, so this sleeps for the remainder,
        // 1000 - 500 = 500, and the two snapshots lie 1000 ticks apart.
        qoro_delay_tick(1000 - (xTaskGetTickCount() - start));
        qoro_thread_enumerate(list);
        second = rows_of(list);

        qoro_thread_flags_set(qoro_thread_get_id(worker), 2);
        // The worker must have ended before it is freed, and before the third snapshot, which
        // should no longer see it.
        qoro_thread_join(worker);
        qoro_thread_free(worker);
        QoroThread* late = qoro_thread_alloc_ex(
            "late", 1024,
            [](void*) -> int32_t {
                // Sleeps far beyond the third snapshot, so the thread still exists when that is
                // taken.
                qoro_delay_tick(100000);
                return 0;
            },
            nullptr);
        qoro_thread_start(late);
        qoro_delay_tick(10);
        qoro_thread_enumerate(list);
        third = rows_of(list);
        qoro_thread_list_free(list);
        done = true;
    });
    run();
    // The first snapshot of a list shows 0 % for every task.
    for (const Row& row : first) {
        EXPECT_EQ(row.cpu, 0.0f) << row.name;
    }
    const Row* busy = find(second, "worker");
    ASSERT_NE(busy, nullptr);
    EXPECT_NEAR(busy->cpu, 50.0f, 0.5f);
    EXPECT_EQ(busy->state, "Blocked");
    // "Init" waited on its reaper queue the whole time.
    ASSERT_NE(find(second, "Init"), nullptr);
    // Exactly 0, not nearly: a counter that did not move takes the early return in share_of.
    EXPECT_EQ(find(second, "Init")->cpu, 0.0f);
    // The kernel's own tasks: no QoroThread, 2048-byte stacks less the alignment word.
    for (const char* name : {"(-_-)", "TimersSrv"}) {
        const Row* row = find(second, name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->app_id, "system");
        EXPECT_EQ(row->stack_size, 2044u);
    }
    // The idle task gets the half second the worker leaves over, so the two shares add up to about
    // 100.
    EXPECT_NEAR(find(second, "(-_-)")->cpu, 50.0f, 0.5f);
    // The worker ended: gone; the new thread comes last with 0 %.
    EXPECT_EQ(find(third, "worker"), nullptr);
    ASSERT_FALSE(third.empty());
    EXPECT_EQ(third.back().name, "late");
    EXPECT_EQ(third.back().cpu, 0.0f);
    // One thread left and one came, so the length is unchanged.
    EXPECT_EQ(third.size(), second.size());
}

// Feeds chosen counters straight to qoro_thread_list_process, without a kernel snapshot. The 2002
// case lies just past the limit: 2001 cycles of 1000 are 200.1 %, which shows as 0.
TEST(ThreadListShare, IsTheCounterDifferenceOverTheIntervalAndImplausibleValuesShowZero) {
    struct Case {
        uint32_t previous, current;
        float expected;
    };
    // The interval is 1000 cycles.
    static const Case cases[] = {
        {1, 501, 50.0f},
        {1, 1001, 100.0f},
        {1, 1501, 150.0f},             // above 100 stands as computed
        {1, 2002, 0.0f},               // above 200: a wrapped counter
        {0xFFFFFF00u, 0x100u, 51.2f},  // the difference survives the wrap
        {0, 500, 0.0f},                // never counted before
        {7, 7, 0.0f},                  // did not run
    };
    static std::vector<float> shares;
    boot_threads([] {
        QoroThreadList* list = qoro_thread_list_alloc();
        // Made-up handles that serve as dictionary keys and are never dereferenced. Steps of 0x100
        // keep them distinct, so each case gets its own item.
        uintptr_t fake = 0x1000;
        for (const Case& c : cases) {
            QoroThreadListItem* item =
                qoro_thread_list_get_or_insert(list, reinterpret_cast<QoroThread*>(fake));
            fake += 0x100;
            item->counter_previous = c.previous;
            item->counter_current = c.current;
            // Matches the tick passed to qoro_thread_list_process below; with any other value the
            // item would be dropped before its share was computed.
            item->tick = 5;
        }
        qoro_thread_list_process(list, 1000, 5);
        for (size_t i = 0; i < qoro_thread_list_size(list); ++i) {
            shares.push_back(qoro_thread_list_get_at(list, i)->cpu);
        }
        qoro_thread_list_free(list);
        done = true;
    });
    run();
    // Guards the indexing below. Items keep their insertion order, so share i belongs to case i.
    ASSERT_EQ(shares.size(), std::size(cases));
    for (size_t i = 0; i < shares.size(); ++i) {
        EXPECT_NEAR(shares[i], cases[i].expected, 0.01f) << "case " << i;
    }
}

TEST(ThreadListItems, AnItemIsFoundAgainAndOnlyItemsOfTheSnapshotStay) {
    static std::vector<uintptr_t> order;
    static bool same_item = false;
    boot_threads([] {
        QoroThreadList* list = qoro_thread_list_alloc();
        auto* a = reinterpret_cast<QoroThread*>(0x2000);
        auto* b = reinterpret_cast<QoroThread*>(0x3000);
        auto* c = reinterpret_cast<QoroThread*>(0x4000);
        QoroThreadListItem* first = qoro_thread_list_get_or_insert(list, a);
        qoro_thread_list_get_or_insert(list, b);
        qoro_thread_list_get_or_insert(list, c);
        // The same address means the second lookup found the existing item instead of allocating
        // another.
        same_item = qoro_thread_list_get_or_insert(list, a) == first;
        // The first and third items get tick 9 and the middle one does not, so the removal has to
        // close a gap inside the array.
        qoro_thread_list_get_or_insert(list, a)->tick = 9;
        qoro_thread_list_get_or_insert(list, c)->tick = 9;
        qoro_thread_list_process(list, 100, 9);
        for (size_t i = 0; i < qoro_thread_list_size(list); ++i) {
            order.push_back(reinterpret_cast<uintptr_t>(qoro_thread_list_get_at(list, i)->thread));
        }
        // b is gone from the dictionary too: asking again makes a fresh, last item.
        qoro_thread_list_get_or_insert(list, b);
        // Position 2 exists again only if the lookup appended an item. Had the dictionary kept the
        // old entry, the list would still hold two items and this access would halt.
        order.push_back(reinterpret_cast<uintptr_t>(qoro_thread_list_get_at(list, 2)->thread));
        order.push_back(qoro_thread_list_get_at(list, 2)->tick);
        qoro_thread_list_free(list);
        done = true;
    });
    run();
    EXPECT_TRUE(same_item);
    EXPECT_THAT(order, ::testing::ElementsAre(0x2000u, 0x4000u, 0x3000u, 0u));
}

// The size is the first position out of range. The list is filled by a real snapshot first, so the
// limit tested is not merely that of an empty list.
TEST(ThreadListChecks, GetAtTheSizeIsFatal) {
    boot_threads([] {
        QoroThreadList* list = qoro_thread_list_alloc();
        qoro_thread_enumerate(list);
        (void)qoro_thread_list_get_at(list, qoro_thread_list_size(list));
    });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed"));
}

// The null check comes before the scheduler is suspended, so the halt is reported from normal
// thread context.
TEST(ThreadListChecks, ANullListIsFatal) {
    boot_threads([] { (void)qoro_thread_enumerate(nullptr); });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed"));
}

// Covers the six states 0 to 5 and the nearest value beyond each end, 6 and -1, which both give
// the question mark.
TEST(ThreadListStateNames, NameEveryKernelState) {
    const std::vector<std::string> names = {qoro_thread_state_name(0), qoro_thread_state_name(1),
                                            qoro_thread_state_name(2), qoro_thread_state_name(3),
                                            qoro_thread_state_name(4), qoro_thread_state_name(5),
                                            qoro_thread_state_name(6), qoro_thread_state_name(-1)};
    EXPECT_THAT(names, ::testing::ElementsAre("Running", "Ready", "Blocked", "Suspended", "Deleted",
                                              "Invalid", "?", "?"));
}
