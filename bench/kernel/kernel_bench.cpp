// Kernel stand-in and board throughput: task switches per host second
// (semaphore ping-pong), board seconds per host second for an idle board,
// firmware compute in board cycles per host second, register accesses per
// host second, and the host time of a one-second busy wait.
#include <benchmark/benchmark.h>

#include "FreeRTOS.h"
#include "compute_load.h"
#include "si91x_device.h"
#include "qoro/core/qoro_kernel.h"
#include "semphr.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "task.h"

namespace {

constexpr uint32_t kCoreClockHz = 180000000;

StaticSemaphore_t ping_storage;
StaticSemaphore_t pong_storage;
SemaphoreHandle_t ping;
SemaphoreHandle_t pong;
uint64_t round_trips = 0;
uint64_t round_trip_budget = 0;

// Work for the "worker" task, handed over between runs of the board.
enum class Job { None, Compute, RegisterReads, BusyWaitOneSecond };
Job job = Job::None;
uint32_t job_count = 0;
bool job_done = false;
uint64_t job_cycles = 0;

void run_job() {
    switch (job) {
        case Job::Compute:
            compute_load_run(job_count);
            break;
        case Job::RegisterReads:
            for (uint32_t i = 0; i < job_count; ++i) {
                (void)static_cast<uint32_t>(DWT->CYCCNT);
            }
            break;
        case Job::BusyWaitOneSecond:
            qoro_delay_us(1000000);
            break;
        case Job::None:
            break;
    }
}

void boot_once() {
    static bool booted = false;
    if (booted) {
        return;
    }
    booted = true;
    sim::testing::boot_core_scheduler([] {
        SystemCoreClock = kCoreClockHz;
        sim::cpu::set_core_clock_hz(kCoreClockHz);
        ping = xSemaphoreCreateBinaryStatic(&ping_storage);
        pong = xSemaphoreCreateBinaryStatic(&pong_storage);
        sim::testing::create_task("ping", 5, [] {
            for (;;) {
                xSemaphoreTake(ping, portMAX_DELAY);
                xSemaphoreGive(pong);
            }
        });
        sim::testing::create_task("pong", 4, [] {
            for (;;) {
                if (round_trips >= round_trip_budget) {
                    vTaskDelay(100);  // idle until the next measurement
                    continue;
                }
                xSemaphoreGive(ping);
                xSemaphoreTake(pong, portMAX_DELAY);
                ++round_trips;
            }
        });
        // A light periodic load, as a firmware's heartbeats would be.
        sim::testing::create_task("beat", 3, [] {
            for (;;) {
                vTaskDelay(100);
            }
        });
        sim::testing::create_task("worker", 6, [] {
            for (;;) {
                if (job == Job::None || job_done) {
                    vTaskDelay(100);  // idle until the next measurement
                    continue;
                }
                const uint64_t start = sim::cpu::cycles();
                run_job();
                job_cycles = sim::cpu::cycles() - start;
                job_done = true;
            }
        });
    });
    sim::Board::get().run_for(sim::kMillisecond);
}

// Runs one job on the board; the board cycles it took.
uint64_t run(Job what, uint32_t count) {
    job = what;
    job_count = count;
    job_done = false;
    sim::Board::get().run_until([] { return job_done; }, 1000 * sim::kSecond);
    return job_cycles;
}

void BM_TaskSwitches(benchmark::State& state) {
    boot_once();
    constexpr uint64_t kRoundTrips = 10000;
    uint64_t switches = 0;
    for (auto _ : state) {
        round_trip_budget = round_trips + kRoundTrips;
        sim::Board::get().run_until([] { return round_trips >= round_trip_budget; },
                                    1000 * sim::kSecond);
        switches += 2 * kRoundTrips;  // ping and back
    }
    state.counters["switches_per_host_s"] =
        benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TaskSwitches)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleBoard(benchmark::State& state) {
    boot_once();
    double board_seconds = 0;
    for (auto _ : state) {
        sim::Board::get().run_for(100 * sim::kSecond);
        board_seconds += 100;
    }
    state.counters["board_s_per_host_s"] =
        benchmark::Counter(board_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleBoard)->Unit(benchmark::kMillisecond)->UseRealTime();

// Instrumented firmware code: function entries, each a preemption point.
void BM_Compute(benchmark::State& state) {
    boot_once();
    double cycles = 0;
    for (auto _ : state) {
        cycles += static_cast<double>(run(Job::Compute, 1000000));
    }
    state.counters["board_cycles_per_host_s"] =
        benchmark::Counter(cycles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Compute)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads of the cycle counter with nothing pending: the bus's common path.
void BM_RegisterAccess(benchmark::State& state) {
    boot_once();
    constexpr uint32_t kReads = 1000000;
    double reads = 0;
    for (auto _ : state) {
        run(Job::RegisterReads, kReads);
        reads += kReads;
    }
    state.counters["register_accesses_per_host_s"] =
        benchmark::Counter(reads, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegisterAccess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The firmware's qoro_delay_us(1000000): the target is at most 0.3 s of host
// time in the release build.
void BM_BusyWaitOneBoardSecond(benchmark::State& state) {
    boot_once();
    double board_seconds = 0;
    for (auto _ : state) {
        board_seconds += static_cast<double>(run(Job::BusyWaitOneSecond, 0)) / kCoreClockHz;
    }
    state.counters["board_s_per_host_s"] =
        benchmark::Counter(board_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusyWaitOneBoardSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
