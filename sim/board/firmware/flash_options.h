// The `firmware` program's flash: `--flash FILE` and `--power-cut-after N`.
#pragma once

#include <cstdint>
#include <string>

namespace firmware {

// The exit status after a power cut halted the board.
constexpr int kExitPowerCut = 4;

struct FlashOptions {
    std::string file;         // empty: an erased flash in memory
    bool cut = false;       // --power-cut-after given
    std::string cut_after;  // its value, as given
};

// Sets the flash up before power-on: the file opened (created erased when
// missing) and the cut armed. False, said on standard error, when the file
// is refused or N is not a count.
bool flash_set_up(const FlashOptions& options);

// The program's exit status: a power cut has one of its own.
int flash_exit_status(bool halted, int halted_status);

}  // namespace firmware
