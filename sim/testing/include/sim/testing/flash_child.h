// One boot of a fresh board in a child process, on a flash file: how tests
// show what survives a restart or a power cut.
#pragma once

#include <functional>
#include <string>

namespace sim::testing {

// Forks; the child opens `flash_path` as the network processor's flash and
// runs `boot`, which brings the board up, runs it and returns the child's
// exit code. Returns that code, 4 when a power cut halted the child, 2 when
// the file was refused, -1 when the child did not exit.
int boot_in_child(const std::string& flash_path, const std::function<int()>& boot);

}  // namespace sim::testing
