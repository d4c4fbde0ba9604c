/*
 * Turns a passcode and a salt into the SPAKE2+ verifier, then lays the verifier and the device's
 * numbers out as key-store records and shell lines. matter_setup_records calls
 * matter_spake2p_verifier, which stretches the passcode and hands the 80 bytes to verifier_from
 * for the curve arithmetic. A library failure on that path surfaces as an empty vector, with no
 * error code. The passcode check is separate: building records does not run it, so refusing a
 * passcode is up to the caller.
 */
#include "peer_matter_setup.h"

#include <cstdio>
#include <random>

#include "mbedtls/bignum.h"
#include "mbedtls/ecp.h"
#include "mbedtls/md.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/platform_util.h"

namespace peer {
namespace {

// Appends the low bytes of value, lowest first, and drops the rest: 1000 in 4 bytes gives E8 03 00
// 00, 3840 in 2 bytes gives 00 0F.
void put_le(std::vector<uint8_t>* out, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Only the multiplication's blinding draws on it.
int blinding_random(void*, unsigned char* out, size_t size) {
    std::random_device device;
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<unsigned char>(device());
    }
    return 0;
}

// w0 and L from the two 40-byte halves of the PBKDF2 output.
bool verifier_from(const uint8_t ws[80], std::vector<uint8_t>* verifier) {
    // Everything is initialised before the first call that can fail, because the frees at the end
    // run on both outcomes.
    mbedtls_ecp_group group;
    mbedtls_mpi w0, w1;
    mbedtls_ecp_point L;
    mbedtls_ecp_group_init(&group);
    mbedtls_mpi_init(&w0);
    mbedtls_mpi_init(&w1);
    mbedtls_ecp_point_init(&L);
    uint8_t bytes[kMatterVerifierSize] = {};
    size_t written = 0;
    // The chain stops at the first failure. Each 40-byte half is reduced modulo the group order,
    // so w0 fits its 32 bytes; the write pads it with leading zeros, which keeps L at offset 32. L
    // takes 65 bytes: the 0x04 prefix and two 32-byte coordinates.
    const bool ok =
        mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
        mbedtls_mpi_read_binary(&w0, ws, 40) == 0 && mbedtls_mpi_read_binary(&w1, ws + 40, 40) == 0 &&
        mbedtls_mpi_mod_mpi(&w0, &w0, &group.N) == 0 && mbedtls_mpi_mod_mpi(&w1, &w1, &group.N) == 0 &&
        mbedtls_ecp_mul(&group, &L, &w1, &group.G, blinding_random, nullptr) == 0 &&
        mbedtls_mpi_write_binary(&w0, bytes, 32) == 0 &&
        mbedtls_ecp_point_write_binary(&group, &L, MBEDTLS_ECP_PF_UNCOMPRESSED, &written, bytes + 32,
                                       sizeof(bytes) - 32) == 0 &&
        written == 65;
    // On failure the caller's vector stays as it was.
    if (ok) {
        verifier->assign(bytes, bytes + sizeof(bytes));
    }
    mbedtls_platform_zeroize(bytes, sizeof(bytes));
    mbedtls_ecp_point_free(&L);
    mbedtls_mpi_free(&w1);
    mbedtls_mpi_free(&w0);
    mbedtls_ecp_group_free(&group);
    return ok;
}

}  // namespace

bool matter_passcode_is_valid(uint32_t passcode) {
    if (passcode == 0 || passcode > 99999998 || passcode == 12345678 || passcode == 87654321) {
        return false;
    }
    // Nine equal digits aside, this catches 11111111 to 88888888; 99999999 has already fallen to
    // the range test above.
    for (uint32_t digit = 1; digit <= 9; ++digit) {
        if (passcode == digit * 11111111u) {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> matter_spake2p_verifier(uint32_t passcode, const std::vector<uint8_t>& salt,
                                             uint32_t iterations) {
    uint8_t password[4];
    for (size_t i = 0; i < sizeof(password); ++i) {
        // PBKDF2 takes the passcode as four little-endian bytes, not as digits: 20202021 is
        // 0x01344225, so 25 42 34 01.
        password[i] = static_cast<uint8_t>(passcode >> (8 * i));
    }
    uint8_t ws[80];
    std::vector<uint8_t> verifier;
    if (mbedtls_pkcs5_pbkdf2_hmac_ext(MBEDTLS_MD_SHA256, password, sizeof(password), salt.data(),
                                      salt.size(), iterations, sizeof(ws), ws) == 0) {
        // The result can be ignored, since a failure leaves verifier empty and that is what the
        // caller tests.
        verifier_from(ws, &verifier);
    }
    mbedtls_platform_zeroize(ws, sizeof(ws));
    mbedtls_platform_zeroize(password, sizeof(password));
    return verifier;
}

std::vector<MatterSetupRecord> matter_setup_records(uint32_t passcode, uint16_t discriminator,
                                                    uint16_t vendor_id, uint16_t product_id,
                                                    const std::vector<uint8_t>& salt) {
    std::vector<MatterSetupRecord> records;
    const std::vector<uint8_t> verifier = matter_spake2p_verifier(passcode, salt, kMatterPbkdfIterations);
    if (verifier.size() != kMatterVerifierSize) {
        return records;
    }
    records.push_back({14, 0, salt});
    records.push_back({14, 1, verifier});
    records.push_back({14, 2, {}});
    // The count stored here must be the one the verifier was derived with, so both come from the
    // same constant.
    put_le(&records.back().data, kMatterPbkdfIterations, 4);
    records.push_back({14, 3, {}});
    put_le(&records.back().data, discriminator, 2);
    records.push_back({14, 4, {}});
    put_le(&records.back().data, passcode, 4);
    records.push_back({15, 0, {}});
    put_le(&records.back().data, vendor_id, 2);
    records.push_back({15, 1, {}});
    put_le(&records.back().data, product_id, 2);
    return records;
}

std::string crypto_write_line(const MatterSetupRecord& record) {
    char head[64];
    // The type is printed in decimal but the id in hex, so an id of 10 would read A. The size
    // counts bytes, not hex digits.
    std::snprintf(head, sizeof(head), "crypto write 0 %u %X 0 %zu ", record.type, record.id,
                  record.data.size());
    std::string line = head;
    char two[3];
    for (uint8_t byte : record.data) {
        std::snprintf(two, sizeof(two), "%02x", byte);
        line += two;
    }
    return line;
}

}  // namespace peer
