/*
 * Boots a simulated board for Matter tests in layers. The lowest brings up records, the random
 * generator, the NVM hook and the network processor, then runs the test's body; the next adds the
 * Matter stack and its event loop; the last runs a boot in a child process with an optional power
 * cut. The boot lambdas capture nothing, so arguments reach them through static variables, and one
 * process holds one boot's arguments at a time.
 */
#include "matter_test_board.h"

#include <gtest/gtest.h>

#include "network.h"
#include "nvm.h"
#include "nwp_flash.h"
#include "platform/PlatformManager.h"
#include "qoro/core/qoro_pubsub.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_random.h"
#include "qoro/core/qoro_thread.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "sim/testing/flash_child.h"

namespace matter_test {
namespace {

// The board's thread runs these after the booting function has returned, so they must outlive its
// arguments.
std::function<void()> stored_body;
std::function<void()> stored_setup;

void start_nvm_hook() {
    QoroThread* thread = qoro_thread_alloc_ex(
        "Hook thread", 2560,
        [](void*) -> int32_t {
            nvm_on_system_start();
            return 0;
        },
        nullptr);
    qoro_thread_start(thread);
}

}  // namespace

void boot_with_nvm(std::function<void()> body) {
    stored_body = std::move(body);
    sim::testing::boot_threads([] {
        qoro_record_init();
        qoro_hal_random_init();  // as the hardware start does, for the PAL's DRBG
        start_nvm_hook();
        nwp_flash_set_available(true);
        // As the network hook and the Wi-Fi service leave them.
        qoro_record_create(RECORD_NETWORK, NETWORK_TOKEN);
        qoro_record_create("wifi", qoro_pubsub_alloc());
        (void)qoro_record_open("nvm");
        // The body starts only after the "nvm" record has been opened, so it can use NVM straight
        // away.
        stored_body();
    });
}

void boot_matter(std::function<void()> setup) {
    stored_setup = std::move(setup);
    boot_with_nvm([] {
        using chip::DeviceLayer::PlatformMgr;
        // A failed assertion returns from this lambda, so neither the setup nor the event loop
        // runs on a stack that did not start.
        ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);
        PlatformMgr().LockChipStack();
        stored_setup();
        // The event loop takes the stack lock itself, so it is released first.
        PlatformMgr().UnlockChipStack();
        PlatformMgr().RunEventLoop();
    });
}

void start_thread(const char* name, std::function<void()>* body) {
    QoroThread* thread = qoro_thread_alloc_ex(
        name, 2048,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    qoro_thread_start(thread);
}

int boot_in_child(const std::string& path, uint64_t cut_after, int (*body)()) {
    static int (*child_body)();
    static int result;
    static bool finished;
    static uint64_t cut;
    child_body = body;
    cut = cut_after;
    return sim::testing::boot_in_child(path, [] {
        boot_with_nvm([] {
            // The cut is armed here, after NVM has started, so flash operations of the boot before
            // this point are not counted.
            if (cut != 0) {
                nwp_flash_power_cut_after(cut);
            }
            result = child_body();
            finished = true;
        });
        sim::Board::get().run_until([] { return finished || sim::Board::get().halted(); },
                                    600 * sim::kSecond);
        // Running out the 600 seconds gives 3 as well, just like a halt.
        return finished ? result : 3;
    });
}

}  // namespace matter_test
