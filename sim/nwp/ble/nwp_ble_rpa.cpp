/*
 * Makes and checks Bluetooth LE resolvable private addresses: the upper three bytes are random
 * bits, the lower three a hash of them under an identity key. rpa_make and rpa_matches both go
 * through rpa_hash, which pads the random part to a block, encrypts it with the local AES-128 and
 * keeps the last three bytes. The S-box for the cipher is computed on first use and shared from
 * then on. Callers hold keys and addresses least significant byte first while the cipher works the
 * other way round, so rpa_hash does the reversing.
 */
#include "nwp_ble_rpa.h"

#include <algorithm>


namespace sim::nwp::ble {
namespace {

// AES-128 encryption of one block (FIPS-197 byte order), kept here so the
// world's Bluetooth LE links without the processor's crypto library.
uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Multiplies in the AES field GF(2^8): XORs in a for each set bit of b and doubles a between bits.
// gmul(0x80, 2) skips bit 0, doubles 0x80 to 0x1B and returns 0x1B.
uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b != 0) {
        if ((b & 1) != 0) {
            p ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

// Builds the table from its definition: the field inverse, XORed with its four left rotations and
// 0x63. For 1 that is 0x01 ^ 0x02 ^ 0x04 ^ 0x08 ^ 0x10 = 0x1F, then 0x1F ^ 0x63 = 0x7C.
struct SBox {
    uint8_t table[256];
    SBox() {
        for (int x = 0; x < 256; ++x) {
            uint8_t inverse = 0;
            // Zero has no inverse; the x != 0 test skips the search and leaves 0, so table[0]
            // becomes 0x63.
            for (int y = 1; y < 256 && x != 0; ++y) {
                if (gmul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                    inverse = static_cast<uint8_t>(y);
                    break;
                }
            }
            uint8_t s = inverse;
            uint8_t r = inverse;
            for (int i = 0; i < 4; ++i) {
                r = static_cast<uint8_t>((r << 1) | (r >> 7));
                s ^= r;
            }
            table[x] = static_cast<uint8_t>(s ^ 0x63);
        }
    }
};

const SBox& sbox() {
    static const SBox box;
    return box;
}

void aes128_encrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
    const uint8_t* sb = sbox().table;
    uint8_t round_keys[176];
    std::copy(key, key + 16, round_keys);
    uint8_t rcon = 1;
    for (int i = 16; i < 176; i += 4) {
        uint8_t t[4] = {round_keys[i - 4], round_keys[i - 3], round_keys[i - 2], round_keys[i - 1]};
        // The first word of a round key is also rotated, substituted and mixed with rcon, which
        // runs 1, 2, 4 up to 0x80, then 0x1B and 0x36.
        if (i % 16 == 0) {
            // Saved because t[0] is overwritten next but still needed for t[3].
            const uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(sb[t[1]] ^ rcon);
            t[1] = sb[t[2]];
            t[2] = sb[t[3]];
            t[3] = sb[first];
            rcon = xtime(rcon);
        }
        for (int j = 0; j < 4; ++j) {
            round_keys[i + j] = static_cast<uint8_t>(round_keys[i - 16 + j] ^ t[j]);
        }
    }
    uint8_t state[16];
    for (int i = 0; i < 16; ++i) {
        state[i] = static_cast<uint8_t>(in[i] ^ round_keys[i]);
    }
    for (int round = 1; round <= 10; ++round) {
        uint8_t shifted[16];
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                // Substitution and row shift in one step: row r is taken r columns further on, so
                // column 3, row 2 reads state[6].
                shifted[c * 4 + r] = sb[state[((c + r) % 4) * 4 + r]];
            }
        }
        for (int c = 0; c < 4; ++c) {
            uint8_t* col = shifted + c * 4;
            // AES leaves the column mix out of its last round.
            if (round != 10) {
                const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = static_cast<uint8_t>(xtime(a0) ^ xtime(a1) ^ a1 ^ a2 ^ a3);
                col[1] = static_cast<uint8_t>(a0 ^ xtime(a1) ^ xtime(a2) ^ a2 ^ a3);
                col[2] = static_cast<uint8_t>(a0 ^ a1 ^ xtime(a2) ^ xtime(a3) ^ a3);
                col[3] = static_cast<uint8_t>(xtime(a0) ^ a0 ^ a1 ^ a2 ^ xtime(a3));
            }
        }
        for (int i = 0; i < 16; ++i) {
            state[i] = static_cast<uint8_t>(shifted[i] ^ round_keys[round * 16 + i]);
        }
    }
    std::copy(state, state + 16, out);
    std::fill(std::begin(round_keys), std::end(round_keys), 0);
    std::fill(std::begin(state), std::end(state), 0);
}

}  // namespace

uint32_t rpa_hash(const Key& irk, uint32_t prand) {
    // The cipher takes its values most significant byte first.
    uint8_t key[16];
    std::reverse_copy(irk.begin(), irk.end(), key);
    uint8_t block[16] = {};
    block[13] = static_cast<uint8_t>(prand >> 16);
    block[14] = static_cast<uint8_t>(prand >> 8);
    block[15] = static_cast<uint8_t>(prand);
    uint8_t out[16] = {};
    aes128_encrypt(key, block, out);
    std::fill(std::begin(key), std::end(key), 0);
    return static_cast<uint32_t>(out[13]) << 16 | static_cast<uint32_t>(out[14]) << 8 | out[15];
}

Address rpa_make(const Key& irk, uint32_t random_bits) {
    // Keeps 22 random bits and sets the top two to 01, the mark of a resolvable address: 0x308194
    // becomes 0x708194.
    uint32_t prand = (random_bits & 0x3FFFFFu) | 0x400000u;
    if ((prand & 0x3FFFFFu) == 0 || (prand & 0x3FFFFFu) == 0x3FFFFFu) {
        prand = 0x400001u;  // the random part may be neither all zeros nor all ones
    }
    const uint32_t hash = rpa_hash(irk, prand);
    // Hash below, prand above, low byte first: hash 0x0dfbaa and prand 0x708194 give aa fb 0d 94
    // 81 70.
    return {static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8),
            static_cast<uint8_t>(hash >> 16), static_cast<uint8_t>(prand),
            static_cast<uint8_t>(prand >> 8), static_cast<uint8_t>(prand >> 16)};
}

bool rpa_is_resolvable(const Address& address) { return (address[5] & 0xC0u) == 0x40u; }

bool rpa_matches(const Key& irk, const Address& address) {
    // A key of zeros counts as unset and is refused before any hashing.
    if (!rpa_is_resolvable(address) || !key_present(irk)) {
        return false;
    }
    const uint32_t prand = static_cast<uint32_t>(address[5]) << 16 |
                           static_cast<uint32_t>(address[4]) << 8 | address[3];
    const uint32_t hash = static_cast<uint32_t>(address[2]) << 16 |
                          static_cast<uint32_t>(address[1]) << 8 | address[0];
    return rpa_hash(irk, prand) == hash;
}

// Returns the first match, so the order counts if two keys give the same 24-bit hash; an empty
// span gives nullopt.
std::optional<size_t> rpa_resolve(const Address& address, std::span<const Key> irks) {
    for (size_t i = 0; i < irks.size(); ++i) {
        if (rpa_matches(irks[i], address)) {
            return i;
        }
    }
    return std::nullopt;
}

bool key_present(const Key& key) {
    return std::any_of(key.begin(), key.end(), [](uint8_t b) { return b != 0; });
}

}  // namespace sim::nwp::ble
