/*
 * Checks the flash options and applies them to the simulated flash before power-on, and later
 * picks the exit status. The cut count is checked before the file is opened, so a bad count leaves
 * the file untouched.
 */
#include "flash_options.h"

#include <cstdio>
#include <cstdlib>

#include "nwp_flash.h"

namespace firmware {
namespace {

// Digits only, so the sign and spaces that strtoull() would accept are refused. Up to 18 digits
// stay below 10^18, which fits 64 bits without overflow. "0" is refused by the last test.
bool parse_count(const std::string& text, uint64_t* count) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 18) {
        return false;
    }
    *count = std::strtoull(text.c_str(), nullptr, 10);
    return *count > 0;
}

}  // namespace

bool flash_set_up(const FlashOptions& options) {
    uint64_t cut_after = 0;
    if (options.cut && !parse_count(options.cut_after, &cut_after)) {
        std::fprintf(stderr, "firmware: --power-cut-after needs a count of 1 or more\n");
        return false;
    }
    if (!options.file.empty()) {
        std::string error;
        if (!nwp_flash_open_file(options.file, &error)) {
            std::fprintf(stderr, "firmware: %s\n", error.c_str());
            return false;
        }
    }
    // Counted from power-on, once in this run.
    nwp_flash_power_cut_after(cut_after);
    return true;
}

// A power cut wins over halted_status; without one, a board that did not halt gives 0.
int flash_exit_status(bool halted, int halted_status) {
    if (nwp_flash_power_was_cut()) {
        return kExitPowerCut;
    }
    return halted ? halted_status : 0;
}

}  // namespace firmware
