/*
 * Runs one boot in a forked child on a file-backed flash and returns a number: 2 if the file would
 * not open, 4 after a power cut, -1 if the child did not exit normally, otherwise the boot's own
 * result.
 */
#include "sim/testing/flash_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include "nwp_flash.h"

namespace sim::testing {

int boot_in_child(const std::string& flash_path, const std::function<int()>& boot) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::string error;
        if (!nwp_flash_open_file(flash_path, &error)) {
            _exit(2);
        }
        // An exit status keeps eight bits, so 256 would arrive as 0; 2 and 4 already have meanings
        // here.
        const int result = boot();
        // The board's threads are parked: leave without unwinding them.
        _exit(nwp_flash_power_was_cut() ? 4 : result);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace sim::testing
