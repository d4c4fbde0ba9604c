// AES-128 block encryption, the one cipher Bluetooth LE security is built
// on. Self-contained so that the world's Bluetooth LE toolbox links into the
// host and the central without the processor's crypto library.
#pragma once

#include <cstdint>

namespace sim::nwp::ble::smp {

// FIPS-197 byte order: `key`, `in` and `out` most significant byte first.
// `in` and `out` may be the same buffer.
void aes128_encrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// Overwrites key material so the compiler cannot drop the stores.
void secure_zero(void* data, unsigned size);

}  // namespace sim::nwp::ble::smp
