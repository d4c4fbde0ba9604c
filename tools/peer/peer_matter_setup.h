// The Matter setup records that `peer matter provision` stores: the
// SPAKE2+ verifier of a passcode (w0 and L = w1·G, from PBKDF2-HMAC-SHA256
// over a random salt) and the numbers beside it, as the key store keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace peer {

constexpr uint32_t kMatterPbkdfIterations = 1000;
constexpr size_t kMatterSaltSize = 32;
constexpr size_t kMatterVerifierSize = 97;

// False when the passcode is one the pairing codes refuse (0, 11111111 ...
// 99999999, 12345678, 87654321, above 99999998).
bool matter_passcode_is_valid(uint32_t passcode);

// w0 (32 bytes) then L (65 bytes, uncompressed); empty when the library fails.
std::vector<uint8_t> matter_spake2p_verifier(uint32_t passcode, const std::vector<uint8_t>& salt,
                                             uint32_t iterations);

struct MatterSetupRecord {
    uint8_t type;  // key-store type: 14 setup, 15 device information
    uint8_t id;
    std::vector<uint8_t> data;
};

// Salt, verifier, iteration count, discriminator and passcode (type 14, ids
// 0 to 4), vendor and product id (type 15, ids 0 and 1); numbers little-endian.
std::vector<MatterSetupRecord> matter_setup_records(uint32_t passcode, uint16_t discriminator,
                                                    uint16_t vendor_id, uint16_t product_id,
                                                    const std::vector<uint8_t>& salt);

// The shell line that stores one record: "crypto write 0 TYPE ID 0 SIZE HEX".
std::string crypto_write_line(const MatterSetupRecord& record);

}  // namespace peer
