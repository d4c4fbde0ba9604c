// Kernel stand-in throughput: task switches per host second (semaphore
// ping-pong) and board seconds per host second for an idle board.
#include <benchmark/benchmark.h>

#include "FreeRTOS.h"
#include "semphr.h"
#include "sim/board.h"
#include "sim/testing/kernel_support.h"
#include "task.h"

namespace {

StaticSemaphore_t ping_storage;
StaticSemaphore_t pong_storage;
SemaphoreHandle_t ping;
SemaphoreHandle_t pong;
uint64_t round_trips = 0;
uint64_t round_trip_budget = 0;

void boot_once() {
    static bool booted = false;
    if (booted) {
        return;
    }
    booted = true;
    sim::testing::boot_scheduler([] {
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
    });
    sim::Board::get().run_for(sim::kMillisecond);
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

}  // namespace

BENCHMARK_MAIN();
