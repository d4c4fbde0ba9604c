// The true random number generator's model: a repeatable word stream drawn
// from a seed, so tests know the exact bytes the firmware gets.
#pragma once

#include <cstdint>

namespace sim::soc::trng {

constexpr uint64_t kDefaultSeed = 0x0917'5EED'C0FF'EE00ull;

// Restarts the stream at its first word, drawn from `seed`.
void set_seed(uint64_t seed);
// Word `index` (from 0) of the stream drawn from `seed`: what the n-th read
// of the random word register returns while the generator runs.
uint32_t stream_word(uint64_t seed, uint64_t index);

bool enabled();
// How often the generator was switched on.
uint64_t switch_ons();
// Reads of the random word register while the generator ran.
uint64_t words_read();
// Reads while it was switched off: they return 0 and take no word.
uint64_t reads_while_disabled();

}  // namespace sim::soc::trng
