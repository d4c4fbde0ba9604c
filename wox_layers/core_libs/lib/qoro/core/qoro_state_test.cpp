// Shared state objects: who is told when, what they see, the copy-out, the lock's limit and misuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/qoro_state.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::create_task;
using sim::testing::park;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// in_task hands this flag to boot_test_task, and run polls it to learn that the body has finished.
bool done = false;
std::vector<std::string> seen;

// Runs `body` in the task "test" (priority 5).
void in_task(std::function<void()> body) {
    sim::testing::boot_test_task(std::move(body), done);
}

// The limit is counted in the board's simulated time. A failed ASSERT_TRUE returns from this
// helper only, so the calling test still goes on to its own expectations.
void run(sim::Time within = 10 * sim::kSecond) {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, within));
}

bool halted_with(const std::string& message) {
    return sim::testing::halted_with(message);
}

// A value larger than a word, so a partial copy or a stale byte shows.
struct Value {
    uint32_t counter;
    uint8_t pattern[12];  // every byte equals the counter's low byte
};

// Notes "<subscriber> saw <counter> in <task>", or "torn" when the value is inconsistent.
void note(const void* value, void* context) {
    const auto* item = static_cast<const Value*>(value);
    bool whole = true;
    for (uint8_t byte : item->pattern) {
        // Only the low byte is compared: a counter of 0x107 needs twelve bytes of 0x07.
        whole = whole && byte == static_cast<uint8_t>(item->counter);
    }
    seen.push_back(std::string(static_cast<const char*>(context)) +
                   (whole ? " saw " + std::to_string(item->counter) : " saw torn") + " in " +
                   pcTaskGetName(nullptr));
}

// Writes the counter and its matching pattern under one lock. The two notes bracket the release,
// so subscriber entries between them prove that the callbacks ran inside qoro_state_release and
// not later.
void write(QoroState* state, uint32_t counter) {
    auto* item = static_cast<Value*>(qoro_state_acquire(state));
    item->counter = counter;
    memset(item->pattern, static_cast<uint8_t>(counter), sizeof(item->pattern));
    seen.push_back("releasing " + std::to_string(counter));
    qoro_state_release(state);
    seen.push_back("released");
}

char subscriber_a[] = "A";
char subscriber_b[] = "B";
char subscriber_c[] = "C";

}  // namespace

// Follows the list through one, two and three subscribers and back to none. The task name in each
// entry shows that a callback runs on the thread that subscribes or releases: A and B subscribed
// in "test" but are told of 7 in "writer".
TEST(State, ReleaseTellsSubscribersInOrderAndANewOneAtOnceWithTheCurrentValue) {
    // Static, because the task bodies are lambdas without captures and the writer shares these
    // with the body that creates it.
    static QoroState* state;
    static QoroStateSub* a;
    static QoroStateSub* b;
    static QoroStateSub* c;
    in_task([] {
        state = qoro_state_alloc(sizeof(Value));
        a = qoro_state_subscribe(state, note, subscriber_a);
        b = qoro_state_subscribe(state, note, subscriber_b);
        create_task("writer", 6, [] {
            write(state, 7);
            // Subscribing after the release of 7 must call C alone with 7; A and B have already
            // had it.
            c = qoro_state_subscribe(state, note, subscriber_c);
            // The list is A, B, C here, so this moves the head to B and leaves the tail alone.
            qoro_state_unsubscribe(a);  // the oldest
            write(state, 8);
            // The list is B, C, so this time the tail moves back to B and the head stays.
            qoro_state_unsubscribe(c);  // the newest
            write(state, 9);
            // Both ends become null, and the release of 10 then walks an empty list and tells
            // nobody.
            qoro_state_unsubscribe(b);  // the last one
            write(state, 10);
            park();
        });
    });
    run();
    EXPECT_THAT(seen, ElementsAre("A saw 0 in test", "B saw 0 in test",  // never written yet
                                  "releasing 7", "A saw 7 in writer", "B saw 7 in writer",
                                  "released", "C saw 7 in writer",  // only the new one
                                  "releasing 8", "B saw 8 in writer", "C saw 8 in writer",
                                  "released", "releasing 9", "B saw 9 in writer", "released",
                                  "releasing 10", "released"));
}

// Shows the lock being held during callbacks by making one of them sleep. The reader asks at about
// tick 10, while the callback sleeps until about tick 20, so "told" has to come before "read 4".
// The reader has the higher priority and runs as soon as the lock is freed, which puts "read 4"
// ahead of the writer's own "released".
TEST(State, SubscribersAreToldWithTheStateStillLocked) {
    static QoroState* state;
    in_task([] {
        state = qoro_state_alloc(sizeof(Value));
        qoro_state_subscribe(
            state,
            [](const void* value, void*) {
                // The call made by subscribing itself carries counter 0 and is passed over;
                // otherwise it would add a "told" before the write.
                if (static_cast<const Value*>(value)->counter != 0) {
                    vTaskDelay(20);  // a higher task reads meanwhile
                    seen.push_back("told");
                }
            },
            nullptr);
        create_task("reader", 6, [] {
            // Lets the lower-priority test task reach its release before the reader asks for the
            // lock.
            vTaskDelay(10);
            seen.push_back("reading");
            Value copy{};
            qoro_state_get(state, &copy);
            seen.push_back("read " + std::to_string(copy.counter));
            park();
        });
        write(state, 4);
    });
    run();
    EXPECT_THAT(seen, ElementsAre("releasing 4", "reading", "told", "read 4", "released"));
}

// Covers a single byte, an odd size, a full 8-byte unit and a size just past a multiple of 8. For
// size 3 the copy must be three bytes of 0x5A followed by 37 untouched bytes of 0xEE.
TEST(State, GetCopiesExactlyTheValuesSize) {
    static std::vector<size_t> sizes = {1, 3, 8, 33};
    static std::vector<std::vector<uint8_t>> copies;
    in_task([] {
        for (size_t size : sizes) {
            QoroState* state = qoro_state_alloc(size);
            auto* item = static_cast<uint8_t*>(qoro_state_acquire(state));
            // The value follows the header in the same block, so its address depends on the
            // rounding of the offset as well as on the heap.
            const bool aligned = reinterpret_cast<uintptr_t>(item) % alignof(uint64_t) == 0;
            seen.push_back(aligned ? "aligned" : "misaligned");
            memset(item, 0x5A, size);
            qoro_state_release(state);
            // Longer than the largest size, 33, so at least seven guard bytes remain to show a
            // copy that runs too far.
            std::vector<uint8_t> copy(40, 0xEE);
            qoro_state_get(state, copy.data());
            copies.push_back(copy);
        }
    });
    run();
    EXPECT_THAT(seen, ElementsAre("aligned", "aligned", "aligned", "aligned"));
    ASSERT_EQ(copies.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); i++) {
        std::vector<uint8_t> expected(40, 0xEE);
        memset(expected.data(), 0x5A, sizes[i]);
        EXPECT_EQ(copies[i], expected) << "size " << sizes[i];
    }
}

// Holds the lock for 4990 ticks, ten short of the limit. The holder's priority of 6 lets it take
// the lock before the test task goes on to read the tick count, so the measured wait is the whole
// 4990. Reading 3 proves that the copy was made after the holder's change.
TEST(State, ALockFreedWithinFiveSecondsIsWaitedFor) {
    static QoroState* state;
    in_task([] {
        state = qoro_state_alloc(sizeof(Value));
        create_task("holder", 6, [] {
            auto* item = static_cast<Value*>(qoro_state_acquire(state));
            vTaskDelay(4990);
            item->counter = 3;
            qoro_state_release(state);
            park();
        });
        const uint32_t start = xTaskGetTickCount();
        Value copy{};
        qoro_state_get(state, &copy);
        seen.push_back(std::to_string(copy.counter) + " after " +
                       std::to_string(xTaskGetTickCount() - start));
    });
    // The wait alone takes about five simulated seconds, so this run gets more than the default
    // ten.
    run(20 * sim::kSecond);
    EXPECT_THAT(seen, ElementsAre("3 after 4990"));
}

// The holder parks without releasing, so the second acquire can end only by running out of time.
// The check must then halt the test task before "acquired" is noted.
TEST(State, ALockNotObtainedWithinFiveSecondsIsFatal) {
    static QoroState* state;
    static sim::Time asked_at;
    in_task([] {
        state = qoro_state_alloc(sizeof(Value));
        create_task("holder", 6, [] {
            qoro_state_acquire(state);
            park();
        });
        // Taken when the holder already has the lock, directly before the wait, and kept in a
        // static so that it can still be read after the halt.
        asked_at = sim::Board::get().now();
        qoro_state_acquire(state);
        seen.push_back("acquired");
    });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
    EXPECT_THAT(seen, IsEmpty());
    const sim::Time waited = sim::Board::get().now() - asked_at;
    // 5000 ticks from a moment inside a tick.
    EXPECT_GT(waited, 4999 * sim::kMillisecond);
    EXPECT_LT(waited, 5001 * sim::kMillisecond);
}

// The name becomes the last part of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct MisuseCase {
    const char* name;
    void (*misuse)();
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const MisuseCase& param, std::ostream* out) {
    *out << param.name;
}

class StateMisuse : public ::testing::TestWithParam<MisuseCase> {};

// Runs one misuse per case and expects the same outcome from all of them: a failed check in the
// task "test", with the single entry that A's subscription makes. An entry "survived" would mean
// the call returned, and a second entry from A that a callback ran before the check.
TEST_P(StateMisuse, IsAFatalCheck) {
    // A static copy, since the task body captures nothing and could not reach a local of the test.
    static MisuseCase param;
    param = GetParam();
    in_task([] {
        param.misuse();
        seen.push_back("survived");
    });
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
    // Nobody was told about a value that was not released properly.
    EXPECT_THAT(seen, ElementsAre("A saw 0 in test"));
}

// Each case first subscribes A, so a subscriber wrongly told shows up.
QoroState* state_with_a() {
    // Subscribing calls note at once with the untouched value, which is where the expected "A saw
    // 0 in test" comes from.
    QoroState* state = qoro_state_alloc(sizeof(Value));
    qoro_state_subscribe(state, note, subscriber_a);
    return state;
}

INSTANTIATE_TEST_SUITE_P(
    State, StateMisuse,
    ::testing::Values(MisuseCase{"release_unlocked", [] { qoro_state_release(state_with_a()); }},
                      MisuseCase{"release_locked_by_another_thread",
                                 [] {
                                     static QoroState* state;
                                     state = state_with_a();
                                     // The holder takes the lock first and leaves counter 1 in a
                                     // value that it never releases. If the owner check came after
                                     // the callbacks, A would be told about this half-finished
                                     // write.
                                     create_task("holder", 6, [] {
                                         static_cast<Value*>(qoro_state_acquire(state))->counter =
                                             1;
                                         park();
                                     });
                                     // The mutex is locked, but by another thread, so it is the
                                     // comparison of owners that has to fail here.
                                     qoro_state_release(state);
                                 }},
                      MisuseCase{"alloc_zero_size",
                                 [] {
                                     // The state itself is not used; the call supplies the "A saw
                                     // 0" entry that the shared expectation asks for. The other
                                     // cases that drop the result do it for the same reason.
                                     state_with_a();
                                     qoro_state_alloc(0);
                                 }},
                      MisuseCase{"acquire_null",
                                 [] {
                                     state_with_a();
                                     qoro_state_acquire(nullptr);
                                 }},
                      MisuseCase{"release_null",
                                 [] {
                                     state_with_a();
                                     qoro_state_release(nullptr);
                                 }},
                      MisuseCase{"get_null_state",
                                 [] {
                                     Value copy;
                                     state_with_a();
                                     qoro_state_get(nullptr, &copy);
                                 }},
                      MisuseCase{"get_null_output",
                                 [] { qoro_state_get(state_with_a(), nullptr); }},
                      MisuseCase{"subscribe_null_state",
                                 [] {
                                     state_with_a();
                                     // The check on the state comes first, so note is not reached
                                     // with its null context.
                                     qoro_state_subscribe(nullptr, note, nullptr);
                                 }},
                      MisuseCase{"subscribe_null_callback",
                                 [] { qoro_state_subscribe(state_with_a(), nullptr, nullptr); }},
                      MisuseCase{"unsubscribe_null",
                                 [] {
                                     state_with_a();
                                     qoro_state_unsubscribe(nullptr);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });
