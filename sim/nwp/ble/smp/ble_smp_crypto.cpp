/*
 * Builds everything on one AES-128 block operation: ah, c1 and s1 pack their inputs into 16-byte
 * values and pass them to e, which alone deals with the cipher's byte order. The address functions
 * split an address into prand and hash, and recompute the hash to test a candidate key. No state
 * is kept between calls, and intermediate values derived from keys are wiped before returning.
 */
#include "ble_smp_crypto.h"

#include <algorithm>

#include "ble_aes.h"

namespace sim::nwp::ble::smp {
namespace {

// The cipher takes its blocks most significant byte first.
Key reversed(const Key& value) {
    Key out;
    std::reverse_copy(value.begin(), value.end(), out.begin());
    return out;
}

Key exclusive_or(const Key& a, const Key& b) {
    Key out;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return out;
}

constexpr uint32_t kPrandMask = 0x3FFFFF;
constexpr uint32_t kPrandResolvable = 0x400000;

}  // namespace

// Reverses both inputs, encrypts in place and reverses the result back, so callers never handle
// the cipher's byte order.
Key e(const Key& key, const Key& plaintext) {
    Key key_msb = reversed(key);
    Key block = reversed(plaintext);
    aes128_encrypt(key_msb.data(), block.data(), block.data());
    const Key out = reversed(block);
    secure_zero(key_msb.data(), key_msb.size());
    secure_zero(block.data(), block.size());
    return out;
}

uint32_t ah(const Key& irk, uint32_t prand) {
    // prand fills the low three bytes and the rest stay zero: 0x708194 becomes 94 81 70 00 and so
    // on. The hash is likewise the low three bytes of the result.
    Key r{};
    r[0] = static_cast<uint8_t>(prand);
    r[1] = static_cast<uint8_t>(prand >> 8);
    r[2] = static_cast<uint8_t>(prand >> 16);
    const Key hash = e(irk, r);
    return hash[0] | (hash[1] << 8) | (static_cast<uint32_t>(hash[2]) << 16);
}

Address rpa_make(const Key& irk, uint32_t random_bits) {
    uint32_t random_part = random_bits & kPrandMask;
    // Tested after masking, so 0xFFFFFFFF counts as all ones too. The replacement then gives prand
    // 0x55A5A5.
    if (random_part == 0 || random_part == kPrandMask) {
        random_part = 0x15A5A5;
    }
    const uint32_t prand = kPrandResolvable | random_part;
    const uint32_t hash = ah(irk, prand);
    return Address{static_cast<uint8_t>(hash),       static_cast<uint8_t>(hash >> 8),
                   static_cast<uint8_t>(hash >> 16), static_cast<uint8_t>(prand),
                   static_cast<uint8_t>(prand >> 8), static_cast<uint8_t>(prand >> 16)};
}

bool rpa_is_resolvable(const Address& address) {
    // A top byte of 0x70 masks to 0x40 and passes; 0xF0 gives 0xC0 and 0x30 gives 0, so both fail.
    return (address[5] & 0xC0) == 0x40;
}

bool rpa_matches(const Key& irk, const Address& address) {
    // A zero IRK means no key. Without this test, an address made under the zero key would match
    // an empty entry.
    if (!rpa_is_resolvable(address) || !key_present(irk)) {
        return false;
    }
    const uint32_t prand =
        address[3] | (address[4] << 8) | (static_cast<uint32_t>(address[5]) << 16);
    const uint32_t hash =
        address[0] | (address[1] << 8) | (static_cast<uint32_t>(address[2]) << 16);
    return ah(irk, prand) == hash;
}

std::optional<size_t> rpa_resolve(const Address& address, std::span<const Key> irks) {
    for (size_t i = 0; i < irks.size(); ++i) {
        if (rpa_matches(irks[i], address)) {
            return i;
        }
    }
    return std::nullopt;
}

Key c1(const Key& k, const Key& r, const PairingCommand& preq, const PairingCommand& pres,
       uint8_t iat, const Address& ia, uint8_t rat, const Address& ra) {
    // p1 = pres || preq || rat' || iat', p2 = padding || ia || ra, most
    // significant first: in air order the other way round.
    Key p1{};
    // Just the lowest bit of each address type enters the block. The two 7-byte commands then fill
    // bytes 2 to 8 and 9 to 15 exactly.
    p1[0] = iat & 1;
    p1[1] = rat & 1;
    std::copy(preq.begin(), preq.end(), p1.begin() + 2);
    std::copy(pres.begin(), pres.end(), p1.begin() + 9);
    Key p2{};
    std::copy(ra.begin(), ra.end(), p2.begin());
    std::copy(ia.begin(), ia.end(), p2.begin() + 6);
    // The confirm value is e(k, e(k, r ^ p1) ^ p2), so both commands and both addresses affect it.
    Key inner = e(k, exclusive_or(r, p1));
    Key outer_in = exclusive_or(inner, p2);
    const Key confirm = e(k, outer_in);
    secure_zero(inner.data(), inner.size());
    secure_zero(outer_in.data(), outer_in.size());
    return confirm;
}

Key s1(const Key& k, const Key& r1, const Key& r2) {
    // r' = the low 64 bits of r1 above the low 64 bits of r2.
    Key r{};
    // The order of the two randoms matters: swapping r1 and r2 gives another key, so both ends
    // must pass them alike.
    std::copy(r2.begin(), r2.begin() + 8, r.begin());
    std::copy(r1.begin(), r1.begin() + 8, r.begin() + 8);
    const Key stk = e(k, r);
    secure_zero(r.data(), r.size());
    return stk;
}

void key_shorten(Key& key, uint8_t size) {
    // A size of 7 clears bytes 7 to 15; 16 or more changes nothing.
    for (size_t i = size; i < key.size(); ++i) {
        key[i] = 0;
    }
}

bool key_present(const Key& key) {
    return std::any_of(key.begin(), key.end(), [](uint8_t byte) { return byte != 0; });
}

}  // namespace sim::nwp::ble::smp
