// End-to-end test support for the link: the firmware's real `main` on the
// board, the peer on the line, and a thread "TestSvc" of the test's own that
// uses the link as a service would, beside the firmware's own services.
//
// A test builds its peer::BoardPeer, boots with the thread's body, and runs
// the board with bounded waits in board time. The body runs in firmware
// context: it may call the link and read host memory (the peer, flags),
// since only one context runs at a time.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "intercom.h"
#include "sim/clock.h"

namespace intercom_test {

// Powers the board on with the firmware's `main`; `body`, when given, runs
// in "TestSvc" (normal priority) once the scheduler runs.
void boot_firmware(std::function<void()> body = nullptr);

// ---- in firmware context (TestSvc)
// The link, from its record (waits until the service has made it).
Intercom* intercom();
// Subscribes to the link's state and records every notification.
void watch_status();
// Waits, 1 ms at a time, until `flag` is set by the test.
void await(const bool& flag);

// Work the test hands to its firmware thread, run there in order. The
// firmware thread calls serve(), which never returns; the test's thread
// posts or runs jobs.
class FirmwareJobs {
  public:
    void serve();
    void post(std::function<void()> job) { jobs_.push_back(std::move(job)); }
    // Posts `job` and runs the board until it has returned.
    bool run(std::function<void()> job, sim::Time within);

  private:
    std::deque<std::function<void()>> jobs_;
    size_t done_ = 0;
};

// ---- on the test's thread
struct StatusChange {
    IntercomStatus status;
    sim::Time at;
};
const std::vector<StatusChange>& status_changes();
// The status last notified, Unknown before any.
IntercomStatus last_status();
// Runs the board until the last notified status is `status`.
bool run_until_status(IntercomStatus status, sim::Time within);

// The log port's text, and a line as the log prints it after its tick:
// log_line('E', "IntercomSync", "No presence signal from the other side").
const std::string& log();
std::string log_line(char level, const std::string& tag, const std::string& message);
size_t log_count(const std::string& text);
bool run_until_logged(const std::string& text, sim::Time within);

}  // namespace intercom_test
