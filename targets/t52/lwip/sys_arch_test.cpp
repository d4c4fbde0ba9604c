// lwIP's sys layer on the core runtime: mailboxes, locks, threads and their
// statistics, in board time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "lwip/stats.h"
#include "lwip/sys.h"
#include "qoro/core/memmgr.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"

using sim::testing::boot_threads;
using sim::testing::halted_with;
using sim::testing::run_to;
using ::testing::ElementsAre;

namespace {

// Set only after the body given to in_thread has returned, so a body that stops in a fatal check
// leaves it false.
bool done = false;
// Results in the order they were pushed, compared as one list so that order is tested too; bools
// go in as 1 or 0. int64_t keeps ERR_MEM (-1) and SYS_ARCH_TIMEOUT (0xFFFFFFFF) apart, which 32
// bits would not.
std::vector<int64_t> seen;

// Runs `body` in a Normal-priority thread "test" of a board with the reaper.
void in_thread(void (*body)()) {
    // Static, because the lambda handed to boot_threads captures nothing and still has to reach
    // the body.
    static void (*stored)() = nullptr;
    stored = body;
    boot_threads([] {
        stored();
        done = true;
    });
}

// Starts a thread at Normal priority that runs `body` once.
void spawn(const char* name, void (*body)()) {
    // One slot for all spawned threads, read when the thread runs: a second spawn before that
    // would replace the first one's body.
    static void (*stored)() = nullptr;
    stored = body;
    sys_thread_new(name, [](void*) { stored(); }, nullptr, 2048, 2);
}

}  // namespace

TEST(Mailbox, FetchWithoutTimeoutWaitsForThePost) {
    // Static so that the captureless lambdas of both threads can use it; it starts zeroed.
    static sys_mbox_t mbox;
    static int message = 7;
    in_thread([] {
        sys_init();
        sys_mbox_new(&mbox, 6);
        const uint32_t start = qoro_get_tick();
        // The post comes 30 ticks after the poster starts, so the fetch finds an empty mailbox and
        // has to block. Its timeout of 0 means no limit: wait_of turns it into QoroWaitForever.
        spawn("poster", [] {
            qoro_delay_tick(30);
            sys_mbox_post(&mbox, &message);
        });
        void* got = nullptr;
        seen.push_back(sys_arch_mbox_fetch(&mbox, &got, 0));
        seen.push_back(got == &message);
        // A lower bound, as the poster's start also takes its turn after `start` was read.
        seen.push_back(qoro_get_tick() - start >= 30);
    });
    run_to(done);
    EXPECT_THAT(seen, ElementsAre(1, 1, 1));
}

TEST(Mailbox, FetchWithTimeoutGivesTimeoutAndNullAfterThatTime) {
    in_thread([] {
        sys_init();
        sys_mbox_t mbox{};
        sys_mbox_new(&mbox, 6);
        int stale = 0;
        // Not null beforehand, so the null seen later can only come from the timed-out fetch.
        void* got = &stale;
        const uint32_t start = qoro_get_tick();
        seen.push_back(sys_arch_mbox_fetch(&mbox, &got, 10));
        seen.push_back(qoro_get_tick() - start);
        seen.push_back(got == nullptr);
        seen.push_back(sys_arch_mbox_tryfetch(&mbox, &got));
        sys_mbox_trypost(&mbox, &stale);
        // With no place for the message, the fetch reads it into a local and returns 0, which
        // leaves the mailbox empty for the next call.
        seen.push_back(sys_arch_mbox_tryfetch(&mbox, nullptr));  // taken and dropped
        seen.push_back(sys_arch_mbox_tryfetch(&mbox, &got));
    });
    run_to(done);
    EXPECT_THAT(seen, ElementsAre(SYS_ARCH_TIMEOUT, 10, 1, SYS_MBOX_EMPTY, 0, SYS_MBOX_EMPTY));
}

TEST(Mailbox, TrypostOnAFullMailboxCountsOneError) {
    in_thread([] {
        sys_init();
        sys_mbox_t mbox{};
        sys_mbox_new(&mbox, 6);
        int message = 0;
        for (int i = 0; i < 6; ++i) {
            seen.push_back(sys_mbox_trypost(&mbox, &message));
        }
        // The seventh post finds all six places taken. It does not wait: it returns ERR_MEM and
        // raises the error count by one.
        seen.push_back(sys_mbox_trypost(&mbox, &message));
        seen.push_back(lwip_stats.sys.mbox.err);
        seen.push_back(lwip_stats.sys.mbox.used);
        // Emptied first, because sys_mbox_free counts messages left behind as an error.
        while (sys_arch_mbox_tryfetch(&mbox, nullptr) == 0) {
        }
        sys_mbox_free(&mbox);
        seen.push_back(sys_mbox_valid(&mbox));
        seen.push_back(lwip_stats.sys.mbox.used);
        // The highest number in use at once, which stays at 1 after `used` has gone back to 0.
        seen.push_back(lwip_stats.sys.mbox.max);
    });
    run_to(done);
    EXPECT_THAT(seen,
                ElementsAre(ERR_OK, ERR_OK, ERR_OK, ERR_OK, ERR_OK, ERR_OK, ERR_MEM, 1, 1, 0, 0, 1));
}

TEST(Semaphore, IsBinaryTimesOutAndCountsInTheStatistics) {
    in_thread([] {
        sys_init();
        sys_sem_t sem{};
        sys_sem_new(&sem, 0);
        const uint32_t start = qoro_get_tick();
        // The semaphore starts at 0 and nobody signals it, so the wait runs its full 10 ticks.
        seen.push_back(sys_arch_sem_wait(&sem, 10));
        seen.push_back(qoro_get_tick() - start);
        sys_sem_signal(&sem);
        sys_sem_signal(&sem);  // lost: the semaphore is binary
        // A successful wait returns the ticks it took, which may be 0, so only the timeout value
        // is ruled out.
        seen.push_back(sys_arch_sem_wait(&sem, 10) != SYS_ARCH_TIMEOUT);
        seen.push_back(sys_arch_sem_wait(&sem, 1));
        seen.push_back(lwip_stats.sys.sem.used);
        sys_sem_free(&sem);
        seen.push_back(sys_sem_valid(&sem));
        seen.push_back(lwip_stats.sys.sem.used);

        // Zeroed, since sys_mutex_new insists on a null handle; until then the mutex counts as not
        // valid.
        sys_mutex_t mutex{};
        seen.push_back(sys_mutex_valid(&mutex));
        sys_mutex_new(&mutex);
        sys_mutex_lock(&mutex);
        sys_mutex_unlock(&mutex);
        seen.push_back(sys_mutex_valid(&mutex));
        sys_mutex_free(&mutex);
        seen.push_back(sys_mutex_valid(&mutex));
        seen.push_back(lwip_stats.sys.mutex.max);
    });
    run_to(done);
    EXPECT_THAT(seen, ElementsAre(SYS_ARCH_TIMEOUT, 10, 1, SYS_ARCH_TIMEOUT, 1, 0, 0, 0, 1, 0, 1));
}

TEST(Protect, NestsInOneThreadAndIsFreeAfterAsManyUnprotects) {
    in_thread([] {
        sys_init();
        const sys_prot_t outer = sys_arch_protect();
        const sys_prot_t inner = sys_arch_protect();
        sys_arch_unprotect(inner);
        sys_arch_unprotect(outer);
        // Another thread has to take the lock: this one could take the recursive mutex again even
        // if an unprotect were missing.
        spawn("other", [] {
            sys_arch_unprotect(sys_arch_protect());
            seen.push_back(2);
        });
        qoro_delay_tick(10);
        // "other" has pushed its 2 during the delay, so the two protect values go in front of it.
        seen.insert(seen.begin(), {outer, inner});
    });
    run_to(done);
    EXPECT_THAT(seen, ElementsAre(1, 1, 2));
}

TEST(Thread, RunsAtNormalPriorityWhateverLwipAsksAndIsFreedWhenItEnds) {
    in_thread([] {
        sys_init();
        // Read after sys_init, so the protect mutex, which stays allocated, does not count as a
        // loss.
        const size_t free_before = memmgr_get_free_heap();
        spawn("LwipWorker", [] {
            seen.push_back(qoro_thread_get_priority(qoro_thread_get_current()));
            seen.push_back(qoro_thread_get_stack_space(qoro_thread_get_current_id()) <= 2048);
        });
        // Leaves time for the thread to end and for the reaper to run the state callback that
        // frees the thread object.
        qoro_delay_tick(50);
        seen.push_back(memmgr_get_free_heap() == free_before);
    });
    run_to(done);
    EXPECT_THAT(seen, ElementsAre(QoroThreadPriorityNormal, 1, 1));
}

struct FatalCase {
    // Becomes part of the test's name, so GoogleTest accepts only letters, digits and underscores
    // here.
    const char* name;
    void (*body)();
};

class SysFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(SysFatal, IsAFatalCheck) {
    static void (*body)() = nullptr;
    body = GetParam().body;
    // The body is expected to halt the board, so the test looks for the failed check instead of
    // waiting for `done`.
    in_thread([] { body(); });
    EXPECT_TRUE(halted_with("qoro_check failed")) << sim::testing::log_text();
}

// Each case breaks one precondition of the sys layer: a protect mutex that already exists, a size
// of 0, a handle that is already set, or a null object.
INSTANTIATE_TEST_SUITE_P(
    Misuse, SysFatal,
    ::testing::Values(
        FatalCase{"SecondInit", [] {
                      sys_init();
                      sys_init();
                  }},
        FatalCase{"MailboxOfNoMessages", [] {
                      sys_mbox_t mbox{};
                      sys_mbox_new(&mbox, 0);
                  }},
        FatalCase{"NullMailbox", [] { sys_mbox_trypost(nullptr, nullptr); }},
        FatalCase{"MutexMadeTwice", [] {
                      sys_mutex_t mutex{};
                      sys_mutex_new(&mutex);
                      sys_mutex_new(&mutex);
                  }},
        FatalCase{"NullMutex", [] { sys_mutex_lock(nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });
