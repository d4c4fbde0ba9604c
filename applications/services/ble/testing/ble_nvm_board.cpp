/*
 * Boots the simulated board with a first thread that sets up records and randomness, makes the
 * flash available, starts the NVM hook on a thread of its own and then runs the test's body. The
 * caller meanwhile drives the board until the body has ended, the board halts or the time is up.
 */
#include "ble_nvm_board.h"

#include "nvm.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_random.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"

namespace ble_testing {

bool boot_with_nvm(std::function<void()> body, sim::Time within, std::function<void()> first) {
    // Static because the thread's lambda captures nothing and can reach only such variables; each
    // boot overwrites all three, so boots must follow one another, not overlap.
    static std::function<void()> stored;
    static std::function<void()> stored_first;
    static bool done = false;
    stored = std::move(body);
    stored_first = std::move(first);
    done = false;
    sim::testing::boot_threads([] {
        qoro_record_init();
        qoro_hal_random_init();
        if (stored_first) {
            stored_first();
        }
        nwp_flash_set_available(true);
        QoroThread* hook = qoro_thread_alloc_ex(
            "Hook thread", 2560,
            [](void*) -> int32_t {
                nvm_on_system_start();
                return 0;
            },
            nullptr);
        qoro_thread_start(hook);
        static int wifi;
        qoro_record_create("wifi", &wifi);
        stored();
        done = true;
    });
    sim::Board::get().run_until([] { return done || sim::Board::get().halted(); }, within);
    return done;
}

}  // namespace ble_testing
