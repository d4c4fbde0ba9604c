// Test support of the Matter platform layer: a board with the records, the
// NVM hook and a started network processor, and the Matter stack on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace matter_test {

// Boots with records ("network", the "wifi" hub) and a ready "nvm", then
// runs `body` in thread "test".
void boot_with_nvm(std::function<void()> body);
// As boot_with_nvm; the test's thread inits the stack, runs `setup` under
// the stack lock, then the event loop for good.
void boot_matter(std::function<void()> setup);
// Starts a thread of normal priority that runs `body` (kept by the caller).
void start_thread(const char* name, std::function<void()>* body);

// One boot in a child process on the flash file `path`: `body` runs in the
// board with "nvm" ready; the exit code is its result, 4 after a power cut
// (armed after `cut_after` flash operations, 0 for none), 3 on a halt.
int boot_in_child(const std::string& path, uint64_t cut_after, int (*body)());

}  // namespace matter_test
