// The Security Manager's functions of Bluetooth LE: the block cipher `e`,
// the address hash `ah` behind resolvable private addresses, and legacy
// pairing's confirm value `c1` and key generation `s1`.
//
// Every value here is in air order, least significant byte first, as the
// processor's records and the PDUs carry them: a 16-byte key, a 6-byte
// address (byte 5 is the most significant, the one printed first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sim::nwp::ble::smp {

using Key = std::array<uint8_t, 16>;
using Address = std::array<uint8_t, 6>;

// Address types as the link layer and the processor's records give them.
constexpr uint8_t kAddressTypePublic = 0;
constexpr uint8_t kAddressTypeRandom = 1;

// e(key, plaintext) of the security manager: AES-128 on air-order values.
Key e(const Key& key, const Key& plaintext);

// ah(irk, prand): the 24-bit hash of a resolvable private address.
uint32_t ah(const Key& irk, uint32_t prand);

// A resolvable private address from `irk` and 22 random bits (the two top
// bits of prand are set to 0b01; an all-zero or all-one random part is
// replaced by a fixed valid one so the address is always well formed).
Address rpa_make(const Key& irk, uint32_t random_bits);
// A random address whose two top bits say "resolvable private".
bool rpa_is_resolvable(const Address& address);
// Whether `address` was made from `irk`.
bool rpa_matches(const Key& irk, const Address& address);
// The index of the first IRK in `irks` that resolves `address`.
std::optional<size_t> rpa_resolve(const Address& address, std::span<const Key> irks);

// The 7-byte Pairing Request and Pairing Response PDUs, opcode first.
using PairingCommand = std::array<uint8_t, 7>;

// c1: legacy pairing's confirm value. `iat`/`rat` are the initiator's and
// the responder's address types, `ia`/`ra` their addresses on this link.
Key c1(const Key& k, const Key& r, const PairingCommand& preq, const PairingCommand& pres,
       uint8_t iat, const Address& ia, uint8_t rat, const Address& ra);

// s1: legacy pairing's short-term key from the responder's random `r1` and
// the initiator's `r2`.
Key s1(const Key& k, const Key& r1, const Key& r2);

// Cuts a key to the negotiated size (7..16 bytes): the most significant
// bytes beyond it become zero.
void key_shorten(Key& key, uint8_t size);

// Whether any byte of the key is non-zero.
bool key_present(const Key& key);

}  // namespace sim::nwp::ble::smp
