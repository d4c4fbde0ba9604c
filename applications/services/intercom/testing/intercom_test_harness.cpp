/*
 * Boots the firmware on the simulated board with an optional extra thread for the test's code, and
 * gathers the status changes and log text that tests check. The body given to boot_firmware is
 * kept at file scope, where the start-up code finds it and starts a thread for it beside the
 * firmware's own services. Code in that thread waits by delaying, which lets the rest of the board
 * go on. The waiting functions for the test's side instead run the board until a condition holds
 * or the time is up.
 */
#include "intercom_test_harness.h"

#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_state.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/board_support.h"
#include "sim_startup.h"
#include "uart.h"

extern "C" int qoro_fw_main(void);

namespace intercom_test {
namespace {

constexpr uint32_t kTestThreadStack = 4096;

// Set before power-on, since test_main and test_thread get no argument that could carry it.
std::function<void()> test_body;
std::vector<StatusChange> changes;

int32_t test_thread(void*) {
    test_body();
    // The thread stays alive but idle once the body has returned.
    for (;;) {
        qoro_delay_ms(1000);
    }
}

int test_main() {
    // Without a body no thread is made; calling an empty std::function would throw.
    if (test_body) {
        // A kernel task made before `main` runs once the scheduler does; it
        // starts the test's thread as a core thread and parks.
        sim::testing::create_task("TestSpawn", QoroThreadPriorityNormal, [] {
            QoroThread* thread =
                qoro_thread_alloc_service("TestSvc", kTestThreadStack, test_thread, nullptr);
            qoro_thread_start(thread);
        });
    }
    return qoro_fw_main();
}

void record_status(const void* value, void*) {
    // The status is copied out and stamped with board time, so tests can compare moments between
    // changes.
    changes.push_back({*static_cast<const IntercomStatus*>(value), sim::clock().now()});
}

}  // namespace

void boot_firmware(std::function<void()> body) {
    test_body = std::move(body);
    sim::Board::get().power_on([] { sim_startup_run(test_main); });
}

Intercom* intercom() {
    return static_cast<Intercom*>(qoro_record_open("intercom"));
}

void watch_status() {
    qoro_state_subscribe(intercom_get_state(intercom()), record_status, nullptr);
}

void await(const bool& flag) {
    // The delay hands the processor over; without it the context that sets the flag would get no
    // turn.
    while (!flag) {
        qoro_delay_ms(1);
    }
}

void FirmwareJobs::serve() {
    for (;;) {
        while (jobs_.empty()) {
            qoro_delay_ms(1);
        }
        // The job leaves the queue before it runs, so it may post further jobs itself, and it is
        // counted as done only after it has returned.
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
        ++done_;
    }
}

bool FirmwareJobs::run(std::function<void()> job, sim::Time within) {
    const size_t target = done_ + jobs_.size() + 1;
    post(std::move(job));
    return sim::Board::get().run_until([&] { return done_ >= target; }, within);
}

const std::vector<StatusChange>& status_changes() {
    return changes;
}

IntercomStatus last_status() {
    return changes.empty() ? IntercomStatusUnknown : changes.back().status;
}

// Needs watch_status() to have run in the body, otherwise the last status stays Unknown. Only the
// newest notification is compared, so a status that was already replaced does not count.
bool run_until_status(IntercomStatus status, sim::Time within) {
    return sim::Board::get().run_until([status] { return last_status() == status; }, within);
}

const std::string& log() {
    return sim::soc::log_port_text();
}

std::string log_line(char level, const std::string& tag, const std::string& message) {
    const char* colour = "\x1b[0m";
    switch (level) {
        case 'E':
            colour = "\x1b[0;31m";
            break;
        case 'W':
            colour = "\x1b[0;33m";
            break;
        case 'I':
            colour = "\x1b[0;32m";
            break;
        case 'D':
            colour = "\x1b[0;34m";
            break;
        default:
            break;
    }
    // For 'W', "IntercomMeta" and "x" this gives ESC[0;33m[W][IntercomMeta] ESC[0mx and a line
    // end. The line end makes a search match only where the message stops there, not a longer one
    // with the same beginning.
    return std::string(colour) + "[" + level + "][" + tag + "] \x1b[0m" + message + "\r\n";
}

size_t log_count(const std::string& text) {
    const std::string& all = log();
    size_t count = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
        ++count;
    }
    return count;
}

bool run_until_logged(const std::string& text, sim::Time within) {
    // Searched again only when the log has grown: the predicate runs at
    // every preemption point.
    size_t searched = 0;
    bool found = false;
    auto logged = [&] {
        const std::string& all = log();
        if (!found && all.size() != searched) {
            // Backs up by the text's length to catch a match that was only partly printed last
            // time: with 100 characters searched and a text of 30, the search resumes at 70. The
            // first pass starts at 0, so text logged before the call counts too.
            const size_t from = searched >= text.size() ? searched - text.size() : 0;
            found = all.find(text, from) != std::string::npos;
            searched = all.size();
        }
        return found;
    };
    return sim::Board::get().run_until(logged, within);
}

}  // namespace intercom_test
