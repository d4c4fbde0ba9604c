// NVM writes in board time: objects of 118, 510 and 4092 bytes and counter
// updates, on a store filled to 10, 50 and 90 % of what new keys may take.
// Per operation: board milliseconds (the caller blocked on the processor's
// flash), bytes programmed per byte stored (headers and repacks included),
// sector erases per 1000 writes, host microseconds; then one read.
#include <chrono>
#include <cstdio>
#include <vector>

#include "nvm.h"
#include "nvm3.h"
#include "nvm3_sim.h"
#include "nvm3_store.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"

namespace {

constexpr uint32_t kCounter = 0;  // the size of a row that updates counters
constexpr uint32_t kSizes[] = {118, 510, 4092, kCounter};
constexpr uint32_t kFills[] = {10, 50, 90};
// Objects written in turn: one of the largest, so that the fill still
// means something.
uint32_t keys_of(uint32_t size) { return size == 4092 ? 1 : 4; }

struct Row {
    uint32_t size;
    uint32_t fill;
    uint32_t writes;
    double board_ms;
    double programmed_per_stored;
    double erases_per_1000;
    double host_us;
};

std::vector<Row> rows;
bool finished = false;
uint64_t read_programmed = 0;
uint64_t read_bytes = 0;

uint32_t stored_size(uint32_t size) { return size == kCounter ? 4 : size; }

// Fresh flash, filled with 1000-byte objects up to `fill` % of the
// capacity, less the objects the row writes.
void fill_store(Nvm* nvm, uint32_t size, uint32_t fill) {
    nwp_flash_use_memory();
    nwp_flash_set_available(true);
    nvm3_initDefault();
    nvm3_sim::Store& store = nvm3_sim_default_store();
    const size_t target = store.capacity() * fill / 100;
    const size_t own = keys_of(size) * (stored_size(size) + 24);
    std::vector<uint8_t> filler(1000, 0x5A);
    for (uint32_t key = 0x88000; store.kept_bytes() + 1020 + own <= target; ++key) {
        nvm_write(nvm, key, filler.data(), filler.size());
    }
}

Row measure(Nvm* nvm, uint32_t size, uint32_t fill) {
    fill_store(nvm, size, fill);
    // Enough for repacks to show in every row.
    const uint32_t writes = size == 4092 ? 100 : size == kCounter ? 2000 : 400;
    std::vector<uint8_t> data(size == kCounter ? 1 : size);
    // The objects exist before the figures start: each write replaces one.
    for (uint32_t key = 0; key < keys_of(size); ++key) {
        size == kCounter ? nvm_write_counter(nvm, 0x87400 + key, 0)
                         : nvm_write(nvm, 0x87501 + key, data.data(), data.size());
    }
    nwp_flash_reset_counters();
    const sim::Time board_start = sim::Board::get().now();
    const auto host_start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < writes; ++i) {
        data[0] = static_cast<uint8_t>(i);
        const bool ok = size == kCounter
                            ? nvm_write_counter(nvm, 0x87400 + i % keys_of(size), i)
                            : nvm_write(nvm, 0x87501 + i % keys_of(size), data.data(), data.size());
        if (!ok) {
            std::printf("write %u of %u bytes at %u %% fill failed\n", i, size, fill);
            break;
        }
    }
    const double host_us = std::chrono::duration<double, std::micro>(
                               std::chrono::steady_clock::now() - host_start)
                               .count();
    const NwpFlashCounters& counters = nwp_flash_counters();
    return {size,
            fill,
            writes,
            static_cast<double>(sim::Board::get().now() - board_start) / sim::kMillisecond / writes,
            static_cast<double>(counters.words_programmed * kNwpFlashWordSize) /
                (static_cast<double>(stored_size(size)) * writes),
            static_cast<double>(counters.sectors_erased) * 1000.0 / writes,
            host_us / writes};
}

void run_all() {
    static int wifi;
    nwp_flash_set_available(true);
    qoro_record_create("wifi", &wifi);
    QoroThread* hook = qoro_thread_alloc_ex(
        "Hook thread", 2560,
        [](void*) -> int32_t {
            nvm_on_system_start();
            return 0;
        },
        nullptr);
    qoro_thread_start(hook);
    Nvm* nvm = static_cast<Nvm*>(qoro_record_open("nvm"));
    for (uint32_t size : kSizes) {
        for (uint32_t fill : kFills) {
            rows.push_back(measure(nvm, size, fill));
        }
    }
    // One read of a 510-byte object at 50 % fill.
    fill_store(nvm, 510, 50);
    std::vector<uint8_t> data(510, 1);
    nvm_write(nvm, 0x87501, data.data(), data.size());
    nwp_flash_reset_counters();
    nvm_read(nvm, 0x87501, data.data(), data.size());
    read_programmed = nwp_flash_counters().words_programmed * kNwpFlashWordSize;
    read_bytes = nwp_flash_counters().bytes_read;
    finished = true;
}

}  // namespace

int main() {
    sim::testing::boot_threads([] {
        qoro_record_init();
        run_all();
    });
    sim::Board::get().run_until([] { return finished || sim::Board::get().halted(); },
                                100000 * sim::kSecond);
    if (!finished) {
        std::printf("the board stopped: %s\n", sim::Board::get().halt_reason().c_str());
        return 1;
    }
    std::printf("NVM writes, board time (capacity for new keys %zu bytes)\n",
                nvm3_sim_default_store().capacity());
    std::printf("%-8s %5s %7s %12s %18s %16s %10s\n", "object", "fill", "writes", "board ms/op",
                "programmed/stored", "erases/1000 wr", "host us/op");
    for (const Row& row : rows) {
        char name[16];
        std::snprintf(name, sizeof(name), row.size == kCounter ? "counter" : "%u B", row.size);
        std::printf("%-8s %4u%% %7u %12.2f %18.2f %16.1f %10.1f\n", name, row.fill, row.writes,
                    row.board_ms, row.programmed_per_stored, row.erases_per_1000, row.host_us);
    }
    std::printf("read of 510 bytes at 50%% fill: %llu bytes programmed, %llu bytes read\n",
                static_cast<unsigned long long>(read_programmed),
                static_cast<unsigned long long>(read_bytes));
    std::fflush(stdout);
    _exit(0);
}
