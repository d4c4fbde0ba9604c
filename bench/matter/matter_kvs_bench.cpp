// The Matter key-value store under a commissioning-sized burst, in board
// time: 15 new keys of up to 600 bytes, then 20 rewrites of them. Prints the
// key-map writes, the bytes handed to the NVM wrapper and board
// milliseconds per put for each phase, and the map writes the rewrites'
// one delayed save adds.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/KeyValueStoreManager.h"
#include "platform/PlatformManager.h"
#include "qoro/core/qoro_kernel.h"
#include "sim/board.h"
#include "testing/matter_test_board.h"
#include "testing/nvm_write_counter.h"

using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;

namespace {

constexpr uint32_t kMapKey = 0x87500;
constexpr int kNewKeys = 15;
constexpr int kRewrites = 20;

// Results of one run_phase call, kept at namespace scope because the burst thread fills them and
// main prints them.
struct Phase {
    const char* name;
    int puts = 0;
    size_t map_writes = 0;
    size_t bytes = 0;
    double board_ms_per_put = 0;
};

Phase new_keys{"new keys"};
Phase rewrites{"rewrites"};
size_t delayed_map_writes = 0;
bool finished = false;
bool failed = false;

// Index 0 gives 40 bytes and index 14 gives 40 + 14 * 40 = 600. The values alone add up to 4800
// bytes for the new keys and 5400 for the rewrites, a yardstick for the NVM bytes column.
size_t value_size(int index) { return 40 + static_cast<size_t>(index) * 40; }  // 40 .. 600

std::string key_of(int index) { return "f/1/k/" + std::to_string(index); }

// The caller holds the Matter stack lock. `count` must not be zero, as it divides the elapsed
// time.
void run_phase(Phase& phase, int count, int (*key_index)(int)) {
    matter_test::reset_nvm_writes();
    const sim::Time start = sim::Board::get().now();
    for (int i = 0; i < count; ++i) {
        const int index = key_index(i);
        std::vector<uint8_t> value(value_size(index), static_cast<uint8_t>(i));
        // Put stands on the left of the || so that it still runs after an earlier failure, and
        // `failed` stays set once it is true.
        failed = KeyValueStoreMgr().Put(key_of(index).c_str(), value.data(), value.size()) != CHIP_NO_ERROR ||
                 failed;
        ++phase.puts;
    }
    phase.board_ms_per_put =
        static_cast<double>(sim::Board::get().now() - start) / sim::kMillisecond / count;
    // Read straight after the last put, so a save that comes later is not in this phase's figures.
    phase.map_writes = matter_test::nvm_writes(kMapKey);
    phase.bytes = matter_test::nvm_write_bytes();
}

}  // namespace

int main() {
    // Static, since the thread is given its address and the captureless lambda below can name it
    // only with static storage.
    static std::function<void()> burst = [] {
        PlatformMgr().LockChipStack();
        run_phase(new_keys, kNewKeys, [](int i) { return i; });
        // Rewrites 0 to 14 touch each key once and 15 to 19 wrap round to keys 0 to 4, so no new
        // key appears.
        run_phase(rewrites, kRewrites, [](int i) { return i % kNewKeys; });
        // Reset before the lock is released, so the count read after the sleep holds only later
        // writes. The Matter thread needs that lock to do its work.
        matter_test::reset_nvm_writes();
        PlatformMgr().UnlockChipStack();
        qoro_delay_ms(3000);  // the save after the burst
        delayed_map_writes = matter_test::nvm_writes(kMapKey);
        finished = true;
    };
    matter_test::boot_matter([] { matter_test::start_thread("burst", &burst); });
    // Stopping on a halt as well avoids waiting out the full 600 board seconds for a burst that
    // can no longer finish.
    sim::Board::get().run_until([] { return finished || sim::Board::get().halted(); }, 600 * sim::kSecond);
    if (!finished || failed) {
        std::printf("the burst did not complete: %s\n", sim::Board::get().halt_reason().c_str());
        return 1;
    }
    std::printf("Matter KVS burst, board time (values 40 to 600 bytes)\n");
    std::printf("%-9s %5s %11s %12s %14s\n", "phase", "puts", "map writes", "NVM bytes", "board ms/put");
    for (const Phase* phase : {&new_keys, &rewrites}) {
        std::printf("%-9s %5d %11zu %12zu %14.2f\n", phase->name, phase->puts, phase->map_writes, phase->bytes,
                    phase->board_ms_per_put);
    }
    std::printf("map writes after the burst: %zu (target: one per new key, one for the rewrites)\n",
                delayed_map_writes);
    // _exit skips static destructors and also the usual flush of stdio, so the flush has to come
    // first.
    std::fflush(stdout);
    _exit(0);
}
