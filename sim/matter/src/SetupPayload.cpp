/*
 * Turns a PayloadContents into the two texts a commissioner can read. The QR path checks the
 * payload, packs its fields into 11 bytes, encodes these in base 38 and puts a prefix in front.
 * The manual path checks the payload, spreads a shortened discriminator and the passcode over
 * decimal digit groups and appends a check digit. Both end in Emit, which writes a terminated
 * string and shrinks the caller's span to it; on failure a non-empty buffer is left holding an
 * empty string.
 */
#include "setup_payload/SetupPayload.h"

#include <string.h>

namespace chip {
namespace {

constexpr char kBase38Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr char kQRCodePrefix[] = "MT:";

// Field widths of the QR payload, in the order they are packed.
constexpr unsigned kVersionBits = 3;
// The widths add up to 3 + 16 + 16 + 2 + 8 + 12 + 27 = 84 bits, which fit the 88 bits of the
// 11-byte buffer. Changing one moves every field after it.
constexpr unsigned kVendorIdBits = 16;
constexpr unsigned kProductIdBits = 16;
constexpr unsigned kFlowBits = 2;
constexpr unsigned kRendezvousBits = 8;
constexpr unsigned kDiscriminatorBits = 12;
constexpr unsigned kPasscodeBits = 27;

void ClearText(MutableCharSpan& out) {
    if (!out.empty()) {
        out.data()[0] = '\0';
    }
}

// Writes `text` with its terminator and shrinks the span to the text.
CHIP_ERROR Emit(MutableCharSpan& out, const char* text, size_t length) {
    // The terminator needs its own byte but is not counted in the resulting span: a 22-character
    // text needs a span of at least 23.
    if (out.size() < length + 1) {
        ClearText(out);
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    memcpy(out.data(), text, length);
    out.data()[length] = '\0';
    out.reduce_size(length);
    return CHIP_NO_ERROR;
}

class BitWriter {
  public:
    // Zeroing is required, since Put only sets bits and never clears them.
    explicit BitWriter(uint8_t (&bits)[11]) : mBits(bits) { memset(mBits, 0, sizeof(bits)); }
    void Put(uint32_t value, unsigned width) {
        // The lowest bit goes first, into the lowest free bit of the current byte. After 3 version
        // bits of 0, vendor id 0xFFF1 starts at bit 3, so its low five bits (0x11) make the first
        // byte 0x88. Bits of value above width are dropped.
        for (unsigned i = 0; i < width; ++i, ++mOffset) {
            if ((value >> i) & 1u) {
                mBits[mOffset / 8] =
                    static_cast<uint8_t>(mBits[mOffset / 8] | (1u << (mOffset % 8)));
            }
        }
    }

  private:
    uint8_t (&mBits)[11];
    unsigned mOffset = 0;
};

// Appends `value` as exactly `width` decimal digits.
void AppendDigits(char* out, size_t& length, uint32_t value, size_t width) {
    // Filled from the right, so leading zeros are kept: 549 at width 5 gives "00549". Digits
    // beyond the width are lost, so the caller must choose a width that holds the largest value.
    for (size_t i = width; i > 0; --i) {
        out[length + i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    length += width;
}

}  // namespace

bool PayloadContents::IsValidSetupPIN(uint32_t setupPIN) {
    // The two sequences are tested by value, as they are not multiples of 11111111 and would pass
    // the test below.
    if (setupPIN == 0 || setupPIN > kMaxSetupPINCode || setupPIN == 12345678 ||
        setupPIN == 87654321) {
        return false;
    }
    // 11111111 ... 99999999 (00000000 is 0, above)
    return setupPIN % 11111111 != 0;
}

bool PayloadContents::isValidQRCodePayload() const {
    return version == 0 && discriminator <= kMaxDiscriminator &&
           static_cast<uint8_t>(commissioningFlow) <=
               static_cast<uint8_t>(CommissioningFlow::kCustom) &&
           IsValidSetupPIN(setUpPINCode);
}

bool PayloadContents::isValidManualCode() const {
    return discriminator <= kMaxDiscriminator && IsValidSetupPIN(setUpPINCode) &&
           static_cast<uint8_t>(commissioningFlow) <=
               static_cast<uint8_t>(CommissioningFlow::kCustom);
}

namespace SetupPayloadEncoding {

void PackPayloadBits(const PayloadContents& payload, uint8_t (&bits)[11]) {
    BitWriter writer(bits);
    writer.Put(payload.version, kVersionBits);
    writer.Put(payload.vendorID, kVendorIdBits);
    writer.Put(payload.productID, kProductIdBits);
    writer.Put(static_cast<uint8_t>(payload.commissioningFlow), kFlowBits);
    writer.Put(payload.rendezvousInformation.Raw(), kRendezvousBits);
    writer.Put(payload.discriminator, kDiscriminatorBits);
    writer.Put(payload.setUpPINCode, kPasscodeBits);
    // the last 4 bits are padding, left 0
}

size_t Base38Length(size_t dataLength) {
    const size_t rest = dataLength % 3;
    // Must agree with the character counts in Base38Encode. For 11 bytes: three full groups give
    // 15 characters and the remaining two bytes give 4, so 19.
    return dataLength / 3 * 5 + (rest == 2 ? 4 : rest == 1 ? 2 : 0);
}

void Base38Encode(const uint8_t* data, size_t dataLength, char* out) {
    for (size_t i = 0; i < dataLength; i += 3) {
        const size_t chunk = dataLength - i < 3 ? dataLength - i : 3;
        uint32_t value = 0;
        // The first byte of a chunk is the least significant one.
        for (size_t j = chunk; j > 0; --j) {
            value = value << 8 | data[i + j - 1];
        }
        // The smallest counts that hold each chunk: 38^5 exceeds 2^24, 38^4 exceeds 2^16 (38^3
        // does not), and 38^2 exceeds 2^8. Characters come out lowest digit first, so a lone byte
        // 255 becomes "R6" (27, then 6). No terminator is written.
        const size_t characters = chunk == 3 ? 5 : chunk == 2 ? 4 : 2;
        for (size_t k = 0; k < characters; ++k) {
            *out++ = kBase38Alphabet[value % 38];
            value /= 38;
        }
    }
}

char VerhoeffCheckDigit(const char* digits, size_t length) {
    static constexpr uint8_t kMultiply[10][10] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
        {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
        {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
        {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
        {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
    };
    static constexpr uint8_t kPermute[8][10] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
        {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
        {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
        {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8},
    };
    static constexpr uint8_t kInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};
    uint8_t check = 0;
    for (size_t i = 0; i < length; ++i) {
        // Digits are taken from the right. The permutation index starts at 1 because position 0
        // belongs to the check digit that will be appended. The input must hold only '0' to '9',
        // as each digit indexes the tables.
        const uint8_t digit = static_cast<uint8_t>(digits[length - 1 - i] - '0');
        check = kMultiply[check][kPermute[(i + 1) % 8][digit]];
    }
    return static_cast<char>('0' + kInverse[check]);
}

}  // namespace SetupPayloadEncoding

CHIP_ERROR QRCodeBasicSetupPayloadGenerator::payloadBase38Representation(
    MutableCharSpan& outBuffer) const {
    if (!mPayload.isValidQRCodePayload()) {
        ClearText(outBuffer);
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    uint8_t bits[kPayloadBytes];
    SetupPayloadEncoding::PackPayloadBits(mPayload, bits);
    char text[kTextLength];
    memcpy(text, kQRCodePrefix, 3);
    SetupPayloadEncoding::Base38Encode(bits, sizeof(bits), text + 3);
    // The whole array is copied, so its size must be exactly the 3 prefix characters plus the 19
    // encoded ones.
    return Emit(outBuffer, text, sizeof(text));
}

CHIP_ERROR ManualSetupPayloadGenerator::payloadDecimalStringRepresentation(
    MutableCharSpan& outBuffer) const {
    if (!mPayload.isValidManualCode()) {
        ClearText(outBuffer);
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    const bool withIds = mPayload.commissioningFlow != CommissioningFlow::kStandard;
    // Only the top 4 of the 12 discriminator bits go into the manual code, so devices that differ
    // in the lower 8 bits share the same value here.
    const uint32_t shortDiscriminator = mPayload.discriminator >> 8;
    const uint32_t passcode = mPayload.setUpPINCode;
    char text[kLongCodeLength];
    size_t length = 0;
    // Discriminator 0xF00 with passcode 20202021 and the standard flow: the short value is 15, so
    // the digit is 3. The next group is 3 << 14 | 549 = 49701, the last is 1233, and the check
    // digit 2 completes 34970112332. Each group's largest value fits its width, for example 65535
    // in five digits.
    AppendDigits(text, length, (withIds ? 1u << 2 : 0u) | shortDiscriminator >> 2, 1);
    AppendDigits(text, length, (shortDiscriminator & 0x3) << 14 | (passcode & 0x3FFF), 5);
    AppendDigits(text, length, passcode >> 14, 4);
    if (withIds) {
        AppendDigits(text, length, mPayload.vendorID, 5);
        AppendDigits(text, length, mPayload.productID, 5);
    }
    // Computed over all digits so far, ids included, so it must come last.
    text[length] = SetupPayloadEncoding::VerhoeffCheckDigit(text, length);
    return Emit(outBuffer, text, length + 1);
}

}  // namespace chip
