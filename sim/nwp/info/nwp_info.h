// What the network processor tells of itself, and its boot record: the test
// API. Call only while the board is paused (from the test's thread) or from
// board context. Settings hold until changed or until reset(), which also
// puts the default boot record in place of the flash's.
#pragma once

#include <cstdint>

#include "sl_wifi_types.h"

namespace sim::nwp::info {

constexpr uint32_t kMbrSize = 496;

// Every setting back to the board's default.
void reset();

// The vendor record sl_wifi_get_firmware_version answers with.
void set_firmware_version(const sl_wifi_firmware_version_t& version);
sl_wifi_firmware_version_t firmware_version();

// The boot record the application core reads in place: the flash model's
// region, read from the flash file when it has one. The board's default
// record has every security feature off and variant 0x01. Changes made here
// stay in memory; they do not reach a file.
uint8_t* mbr();  // kMbrSize bytes
void set_mbr_bits(uint32_t byte, uint8_t first_bit, uint8_t bits, uint8_t value);

}  // namespace sim::nwp::info
