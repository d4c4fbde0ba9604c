// Resolvable private addresses: the security manager's address hash `ah`. Keys and addresses in air order (least
// significant byte first), as the processor's records carry them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace sim::nwp::ble {

using Address = std::array<uint8_t, 6>;
using Key = std::array<uint8_t, 16>;

uint32_t rpa_hash(const Key& irk, uint32_t prand);
// An address from `irk` and 22 random bits (the type bits set to 0b01).
Address rpa_make(const Key& irk, uint32_t random_bits);
bool rpa_is_resolvable(const Address& address);
bool rpa_matches(const Key& irk, const Address& address);
std::optional<size_t> rpa_resolve(const Address& address, std::span<const Key> irks);
bool key_present(const Key& key);

}  // namespace sim::nwp::ble
