// The simulated central's identity and bonds across a power cycle: the
// central is part of the world around the chip, so a peripheral it bonded
// with before the cycle is still its bonded peripheral after it. They
// travel in an in-memory file of their own (keys included), never on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace firmware::central_handover {

// The central's state as it exports it (its identity and bonds) in a new
// in-memory file, close-on-exec; its descriptor, or -1 after saying why on
// standard error.
int hand_over(const std::vector<uint8_t>& state);
// What that file holds, the file closed; nullopt when it cannot be read.
// The central's import judges the bytes.
std::optional<std::vector<uint8_t>> take_back(int fd);
// Zeroes the state's bytes (keys among them) and empties it.
void wipe(std::vector<uint8_t>& state);

}  // namespace firmware::central_handover
