// Counts the NVM wrapper's data writes per key (the test executable links
// with --wrap=nvm_write).
#pragma once

#include <cstddef>
#include <cstdint>

namespace matter_test {

size_t nvm_writes(uint32_t key);
size_t nvm_write_bytes();
void reset_nvm_writes();

}  // namespace matter_test
