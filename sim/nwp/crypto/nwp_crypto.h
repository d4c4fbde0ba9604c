// The processor's crypto engines, generator and common flash: the test API.
// Call only while the board is paused (from the test's thread) or from
// board context. Each setting holds until changed or until reset().
#pragma once

#include <cstdint>
#include <vector>

#include "sim/clock.h"
#include "sl_status.h"

namespace sim::nwp::crypto {

enum class Operation { Aes, EcdsaSign, Wrap, TrngEntropy, TrngKey, TrngRandom, FlashRead, FlashWrite };

// Every setting back to its default.
void reset();
// Modelled board time of one command of the operation (a flash write adds
// the flash's own program and erase time).
void set_cost(Operation operation, Time cost);
Time cost(Operation operation);
// The next `count` commands of the operation answer `status`.
void fail_next(Operation operation, sl_status_t status, unsigned count = 1);
// A processor without key wrapping answers every wrap with 0x1CCA1.
void set_wrapping_supported(bool supported);
// The generator restarts from `seed`.
void seed_random(const std::vector<uint8_t>& seed);
// These bytes come out of the generator first, before its own.
void script_random(const std::vector<uint8_t>& bytes);
// Every flash command whose range covers `address` answers `status`, the
// next `count` times.
void fail_flash_at(uint32_t address, sl_status_t status, unsigned count = 1);
// Commands the processor has carried out (failures on demand included).
uint64_t commands(Operation operation);

}  // namespace sim::nwp::crypto
