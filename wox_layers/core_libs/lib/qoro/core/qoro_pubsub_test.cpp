// Publish-subscribe hubs: order of delivery, unsubscribing, locking and misuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "qoro/core/qoro_pubsub.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"

using sim::testing::create_task;
using sim::testing::park;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

bool done = false;
// Events in the order they happened, shared by the callbacks, the tasks and the checks.
std::vector<std::string> seen;

// Runs `body` in the task "test" (priority 5).
void in_task(std::function<void()> body) {
    sim::testing::boot_test_task(std::move(body), done);
}

// Gives the body ten simulated seconds to finish, so a deadlock on the hub's mutex fails the test
// instead of hanging it.
void run() {
    ASSERT_TRUE(sim::Board::get().run_until([] { return done; }, 10 * sim::kSecond));
}

bool halted_with(const std::string& message) {
    return sim::testing::halted_with(message);
}

// Notes "<subscriber> got <message>"; the context is the subscriber's name.
void note(const void* message, void* context) {
    seen.push_back(std::string(static_cast<const char*>(context)) + " got " +
                   static_cast<const char*>(message));
}

// Mutable arrays, because publish and subscribe take plain void* arguments.
char message_one[] = "one";
char message_two[] = "two";
char message_three[] = "three";
char message_four[] = "four";
char subscriber_a[] = "A";
char subscriber_b[] = "B";
char subscriber_c[] = "C";

}  // namespace

// The list runs C, B, A. Removing B, then A, then C covers a middle node, the tail and the sole
// remaining node, with a publish after each removal to show who is left.
TEST(PubSub, PublishCallsTheNewestSubscriberFirstAndUnsubscribeDropsOnlyThatOne) {
    in_task([] {
        QoroPubSub* hub = qoro_pubsub_alloc();
        QoroPubSubSubscription* a = qoro_pubsub_subscribe(hub, note, subscriber_a);
        QoroPubSubSubscription* b = qoro_pubsub_subscribe(hub, note, subscriber_b);
        QoroPubSubSubscription* c = qoro_pubsub_subscribe(hub, note, subscriber_c);
        qoro_pubsub_publish(hub, message_one);
        qoro_pubsub_unsubscribe(hub, b);  // from the middle
        qoro_pubsub_publish(hub, message_two);
        qoro_pubsub_unsubscribe(hub, a);  // the oldest
        qoro_pubsub_publish(hub, message_three);
        qoro_pubsub_unsubscribe(hub, c);  // the last one
        qoro_pubsub_publish(hub, message_four);
        // Shows that the body got past the fourth publish, which must not reach anyone.
        seen.push_back("end");
    });
    run();
    EXPECT_THAT(seen, ElementsAre("C got one", "B got one", "A got one", "C got two", "A got two",
                                  "C got three", "end"));
}

TEST(PubSub, SubscribersRunInThePublishersThreadWithTheHubLocked) {
    // Static, because the captureless lambdas of both tasks and of the subscriber need them.
    static QoroPubSub* hub;
    static TaskHandle_t publisher;
    in_task([] {
        hub = qoro_pubsub_alloc();
        publisher = xTaskGetCurrentTaskHandle();
        qoro_pubsub_subscribe(
            hub,
            [](const void* message, void*) {
                seen.push_back(xTaskGetCurrentTaskHandle() == publisher ? "in publisher"
                                                                        : "elsewhere");
                // Keeps the hub locked for 20 ticks, long enough for "late" to wake at tick 10 and
                // run into the mutex.
                vTaskDelay(20);  // a higher task tries to subscribe meanwhile
                seen.push_back(std::string("done with ") + static_cast<const char*>(message));
            },
            nullptr);
        // Priority 6 is above the publisher's 5, so "late" runs as soon as it is able to.
        create_task("late", 6, [] {
            vTaskDelay(10);
            seen.push_back("subscribing");
            // Blocks until the first publish releases the hub, so B misses "one" and gets "two".
            qoro_pubsub_subscribe(hub, note, subscriber_b);
            seen.push_back("subscribed");
            park();
        });
        qoro_pubsub_publish(hub, message_one);
        seen.push_back("published");
        qoro_pubsub_publish(hub, message_two);
    });
    run();
    // "subscribed" comes before "published" because releasing the mutex lets the higher task run
    // before publish returns to its caller. In the second round B is the newest and is called
    // first.
    EXPECT_THAT(seen, ElementsAre("in publisher", "subscribing", "done with one", "subscribed",
                                  "published", "B got two", "in publisher", "done with two"));
}

// One wrong call together with the text the system must halt with; the name becomes part of the
// test's name.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

// GoogleTest picks this up by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const MisuseCase& param, std::ostream* out) {
    *out << param.name;
}

class PubSubMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(PubSubMisuse, IsFatal) {
    // Static, so that the captureless lambdas can reach it. It is assigned separately because a
    // static's initializer runs only once, and later cases in the same process would keep the
    // first value.
    static MisuseCase param;
    param = GetParam();
    in_task([] {
        param.misuse();
        // Reached only if the misuse returned, so the empty list below proves that it did not.
        seen.push_back("survived");
    });
    // run() is not used here, since a body that halts does not finish.
    EXPECT_TRUE(halted_with(param.message));
    EXPECT_THAT(seen, IsEmpty());
}

// The last argument builds the test names, which must be unique and limited to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    PubSub, PubSubMisuse,
    ::testing::Values(
        MisuseCase{"unsubscribe_a_handle_of_another_hub",
                   [] {
                       QoroPubSub* hub = qoro_pubsub_alloc();
                       QoroPubSub* other = qoro_pubsub_alloc();
                       qoro_pubsub_subscribe(hub, note, subscriber_a);
                       // The handle is real but belongs to the other hub, while this hub has a
                       // subscriber of its own, so the search has a node to compare and reject.
                       qoro_pubsub_unsubscribe(hub, qoro_pubsub_subscribe(other, note, nullptr));
                   },
                   "[test] qoro_check failed"},
        MisuseCase{"unsubscribe_twice",
                   [] {
                       QoroPubSub* hub = qoro_pubsub_alloc();
                       QoroPubSubSubscription* a = qoro_pubsub_subscribe(hub, note, subscriber_a);
                       // Stays subscribed, so the second unsubscribe searches a list that still
                       // has a node.
                       qoro_pubsub_subscribe(hub, note, subscriber_b);
                       qoro_pubsub_unsubscribe(hub, a);
                       qoro_pubsub_unsubscribe(hub, a);
                   },
                   "[test] qoro_check failed"},
        MisuseCase{"unsubscribe_from_an_empty_hub",
                   [] {
                       QoroPubSub* hub = qoro_pubsub_alloc();
                       QoroPubSubSubscription* a = qoro_pubsub_subscribe(hub, note, subscriber_a);
                       qoro_pubsub_unsubscribe(hub, a);
                       // The only subscription went with the call before, so no node is left to
                       // compare.
                       qoro_pubsub_unsubscribe(hub, a);
                   },
                   "[test] qoro_check failed"},
        MisuseCase{"unsubscribe_null_hub",
                   [] {
                       QoroPubSub* hub = qoro_pubsub_alloc();
                       // The handle is valid, which leaves the null hub as the only mistake.
                       // Unsubscribe tests its arguments with qoro_assert, hence the different
                       // message from the cases around it.
                       qoro_pubsub_unsubscribe(nullptr, qoro_pubsub_subscribe(hub, note, nullptr));
                   },
                   "[test] qoro_assert failed"},
        MisuseCase{"unsubscribe_null_handle",
                   [] { qoro_pubsub_unsubscribe(qoro_pubsub_alloc(), nullptr); },
                   "[test] qoro_assert failed"},
        MisuseCase{"subscribe_null_hub", [] { qoro_pubsub_subscribe(nullptr, note, nullptr); },
                   "[test] qoro_check failed"},
        MisuseCase{"subscribe_null_callback",
                   [] { qoro_pubsub_subscribe(qoro_pubsub_alloc(), nullptr, nullptr); },
                   "[test] qoro_check failed"},
        MisuseCase{"publish_null_hub", [] { qoro_pubsub_publish(nullptr, message_one); },
                   "[test] qoro_check failed"}),
    [](const auto& info) { return std::string(info.param.name); });
