// Records: waiting for a name, timeouts, the registry's own copy of names and misuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <string.h>

#include <functional>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_record_i.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::create_task;
using sim::testing::park;
using ::testing::ElementsAre;

namespace {

bool done = false;
std::vector<int64_t> seen;
int service = 0;
int other_service = 0;

// Runs `body` in the task "test" (priority 5) once the registry is made.
void in_task(std::function<void()> body, bool init = true) {
    sim::testing::boot_test_task(
        [init, body = std::move(body)] {
            // `init` is false only for the misuse cases that call the registry before it is made.
            if (init) {
                qoro_record_init();
            }
            body();
        },
        done);
}

void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 60 * sim::kSecond));
}

// For bodies that end in a halt; used in place of run(), as they do not finish.
bool halted_with(const std::string& message) {
    return sim::testing::halted_with(message, 60 * sim::kSecond);
}

QoroRecordData data_of(const char* name) {
    // Zeroed first, so a missing name fails the expectation and still returns defined contents.
    QoroRecordData data{};
    EXPECT_TRUE(qoro_record_get_data(name, &data)) << name;
    return data;
}

bool is_ready(const QoroRecordData& data) {
    // Polls with timeout 0 and leaves the bit set, so looking does not disturb openers waiting on
    // the same flag. An error result differs from the bit and counts as not ready.
    return qoro_event_flag_wait(data.flags, QoroRecordFlagReady, QoroFlagNoClear, 0) ==
           QoroRecordFlagReady;
}

}  // namespace

TEST(Record, CreatingWakesEveryOpenerThatWaitsForTheName) {
    static TaskHandle_t creator;
    static uint32_t created_at;
    in_task([] {
        creator = xTaskGetCurrentTaskHandle();
        // One opener above and one below the creator's priority.
        for (UBaseType_t priority : {6, 4}) {
            create_task("opener", priority, [priority] {
                void* data = qoro_record_open("intercom");
                // Packs priority and outcome into one number: priority 6 with the right pointer
                // gives 100 * 6 + 1 = 601, priority 4 gives 401.
                seen.push_back(100 * priority + (data == &service));
                seen.push_back(xTaskGetTickCount() - created_at);
                park();
            });
        }
        // Sleeping lets the priority 4 opener run too, so both are counted as waiting before the
        // record is published.
        vTaskDelay(10);
        QoroRecordData waiting = data_of("intercom");
        seen.push_back(waiting.waiting_count);
        seen.push_back(waiting.holders_count);
        seen.push_back(waiting.data == nullptr && waiting.owner == nullptr && !is_ready(waiting));

        // Taken just before the create, so 0 elapsed ticks means that an opener got the record in
        // the same tick.
        created_at = xTaskGetTickCount();
        qoro_record_create("intercom", &service);
        vTaskDelay(10);
        QoroRecordData opened = data_of("intercom");
        seen.push_back(opened.waiting_count);
        seen.push_back(opened.holders_count);
        seen.push_back(opened.data == &service && opened.owner == creator && is_ready(opened));
    });
    run();
    // The higher opener takes the record inside the create; the lower one once "test" sleeps.
    EXPECT_THAT(seen, ElementsAre(2, 0, 1, 601, 0, 401, 0, 0, 2, 1));
}

struct OpenTimeoutCase {
    const char* name;
    uint32_t timeout;
    // When the record is published, in ticks after the open starts.
    int32_t created_after;
    bool opened;
    uint32_t elapsed;
};

void PrintTo(const OpenTimeoutCase& param, std::ostream* out) {
    *out << param.name;
}

// Negative markers, so neither can be mistaken for a delay in ticks.
constexpr int32_t kCreatedBefore = -1;
constexpr int32_t kNeverCreated = -2;

class RecordOpenTimeout : public ::testing::TestWithParam<OpenTimeoutCase> {};

TEST_P(RecordOpenTimeout, ReturnsTheDataOrNullInTimeAndLeavesTheEntryUsable) {
    // Static, so that the lambdas run by the tasks can read it without a capture.
    static OpenTimeoutCase param;
    param = GetParam();
    in_task([] {
        if (param.created_after == kCreatedBefore) {
            qoro_record_create("nvm", &service);
        } else if (param.created_after != kNeverCreated) {
            // The creator runs above the test task, so it begins its delay before `start` is read
            // and both count from about the same tick.
            create_task("creator", 6, [] {
                vTaskDelay(param.created_after);
                qoro_record_create("nvm", &service);
                park();
            });
        }
        const uint32_t start = xTaskGetTickCount();
        void* data = qoro_record_open_ex("nvm", param.timeout);
        seen.push_back(data == &service);
        seen.push_back(xTaskGetTickCount() - start);
        const QoroRecordData entry = data_of("nvm");
        // An open that timed out must have taken itself off the waiting count, and only a
        // successful one may count as a holder.
        seen.push_back(entry.waiting_count);
        seen.push_back(entry.holders_count);
        if (data == nullptr) {
            // The entry the open left behind takes a create later.
            seen.push_back(entry.data == nullptr);
            if (param.created_after == kNeverCreated) {
                qoro_record_create("nvm", &service);
            } else {
                // With timeout 30 and creation at 40, the open gives up at tick 30; sleeping 40
                // more reaches tick 70, well past the create.
                vTaskDelay(param.created_after);  // the creator publishes it
            }
            // Timeout 0 succeeds only on a record that is already published, here in the entry the
            // failed open made.
            seen.push_back(qoro_record_open_ex("nvm", 0) == &service);
        }
    });
    run();
    if (param.opened) {
        EXPECT_THAT(seen, ElementsAre(1, param.elapsed, 0, 1));
    } else {
        EXPECT_THAT(seen, ElementsAre(0, param.elapsed, 0, 0, 1, 1));
    }
}

// The expected ticks are the timeout when the open fails and the creation time when it has to wait
// and succeeds: timeout 30 with creation at 40 gives 30, with creation at 20 gives 20.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordOpenTimeout,
    ::testing::Values(OpenTimeoutCase{"zero_never_created", 0, kNeverCreated, false, 0},
                      OpenTimeoutCase{"zero_already_created", 0, kCreatedBefore, true, 0},
                      OpenTimeoutCase{"finite_expires", 30, kNeverCreated, false, 30},
                      OpenTimeoutCase{"finite_created_late", 30, 40, false, 30},
                      OpenTimeoutCase{"finite_created_in_time", 30, 20, true, 20},
                      OpenTimeoutCase{"forever_created_later", QoroWaitForever, 1000, true, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Record, ClosingMoreTimesThanOpenedCrashes) {
    in_task([] {
        qoro_record_create("input", &service);
        qoro_record_open("input");
        // The same thread opens twice and is counted twice, so it owes two closes. The third close
        // finds 0 holders and halts before -1 is recorded.
        qoro_record_open("input");
        seen.push_back(data_of("input").holders_count);
        qoro_record_close("input");
        qoro_record_close("input");
        seen.push_back(data_of("input").holders_count);
        qoro_record_close("input");
        seen.push_back(-1);
    });
    EXPECT_TRUE(halted_with("[test] Closed more times than opened"));
    EXPECT_THAT(seen, ElementsAre(2, 0));
}

TEST(Record, NamesAreMatchedByTheirTextNotByTheCallersBuffer) {
    static char waiting_name[16] = "wifi";
    in_task([] {
        // The opener has the higher priority, so it has looked up "wifi" and is waiting before the
        // buffer is overwritten.
        create_task("opener", 6, [] {
            seen.push_back(qoro_record_open(waiting_name) == &service);
            park();
        });
        // The opener waits with a pointer to its entry, not to its text.
        strcpy(waiting_name, "nvm");
        char created_name[16] = "wifi";
        qoro_record_create(created_name, &service);
        // Overwriting the creator's buffer must not rename the entry: "wifi" still opens and "ble"
        // is still unpublished.
        strcpy(created_name, "ble");
        vTaskDelay(1);
        seen.push_back(qoro_record_open_ex("wifi", 0) == &service);
        seen.push_back(qoro_record_open_ex("ble", 0) == nullptr);
        QoroRecordData unused;
        // "nvm" was only ever written into a buffer, not opened or created, so there is no entry
        // to copy.
        seen.push_back(!qoro_record_get_data("nvm", &unused));
        // A longer name with the same beginning is a separate entry and must not replace "wifi".
        qoro_record_create("wifi_", &other_service);
        seen.push_back(qoro_record_open_ex("wifi", 0) == &service);
        // Three holders: the opener task and the two successful opens with timeout 0.
        seen.push_back(data_of("wifi").holders_count);
    });
    run();
    EXPECT_THAT(seen, ElementsAre(1, 1, 1, 1, 1, 3));
}

// `prepare` must pass and `misuse` must halt. Both are plain function pointers, so the lambdas in
// the table cannot capture.
struct MisuseCase {
    const char* name;
    bool init;
    void (*prepare)();
    void (*misuse)();
};

void PrintTo(const MisuseCase& param, std::ostream* out) {
    *out << param.name;
}

class RecordMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(RecordMisuse, IsAFatalCheck) {
    static MisuseCase param;
    param = GetParam();
    in_task(
        [] {
            param.prepare();
            seen.push_back(1);
            param.misuse();
            seen.push_back(2);
        },
        param.init);
    EXPECT_TRUE(halted_with("[test] qoro_check failed"));
    // A 1 without a 2 shows that the halt came from the misuse and not from the preparation.
    EXPECT_THAT(seen, ElementsAre(1));
}

INSTANTIATE_TEST_SUITE_P(
    Record, RecordMisuse,
    ::testing::Values(
        MisuseCase{"create_twice", true, [] { qoro_record_create("cli", &service); },
                   [] { qoro_record_create("cli", &other_service); }},
        MisuseCase{"create_twice_after_a_wait", true,
                   [] {
                       // This open returns null at once but leaves an unpublished entry. The first
                       // create must accept that entry; only the second is fatal.
                       qoro_record_open_ex("cli", 0);
                       qoro_record_create("cli", &service);
                   },
                   [] { qoro_record_create("cli", &service); }},
        MisuseCase{"create_null_name", true, [] {}, [] { qoro_record_create(nullptr, &service); }},
        MisuseCase{"create_null_data", true, [] {}, [] { qoro_record_create("cli", nullptr); }},
        MisuseCase{"open_null_name", true, [] {}, [] { qoro_record_open_ex(nullptr, 0); }},
        MisuseCase{"close_null_name", true, [] {}, [] { qoro_record_close(nullptr); }},
        MisuseCase{"close_unknown_name", true, [] { qoro_record_create("cli", &service); },
                   [] { qoro_record_close("cli_intercom"); }},
        MisuseCase{"create_before_init", false, [] {}, [] { qoro_record_create("cli", &service); }},
        MisuseCase{"open_before_init", false, [] {}, [] { qoro_record_open_ex("cli", 0); }},
        MisuseCase{"init_twice", true, [] {}, [] { qoro_record_init(); }},
        MisuseCase{"holders_overflow", true,
                   [] {
                       qoro_record_create("cli", &service);
                       // 65535 opens bring the 16-bit holder count to its limit, so the next open
                       // must halt where a bare increment would wrap to 0.
                       for (uint32_t i = 0; i < 0xFFFF; i++) {
                           qoro_record_open("cli");
                       }
                   },
                   [] { qoro_record_open("cli"); }}),
    [](const auto& info) { return std::string(info.param.name); });
