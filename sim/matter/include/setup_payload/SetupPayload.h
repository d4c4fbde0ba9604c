// The onboarding payload of a commissionable node and its two texts: the
// QR code's "MT:" base-38 form and the manual pairing code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {

enum class RendezvousInformationFlag : uint8_t {
    kNone = 0,
    kSoftAP = 1 << 0,
    kBLE = 1 << 1,
    kOnNetwork = 1 << 2,
};

class RendezvousInformationFlags {
  public:
    constexpr RendezvousInformationFlags() = default;
    constexpr explicit RendezvousInformationFlags(RendezvousInformationFlag flag)
        : mRaw(static_cast<uint8_t>(flag)) {}
    constexpr RendezvousInformationFlags(RendezvousInformationFlag a, RendezvousInformationFlag b)
        : mRaw(static_cast<uint8_t>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b))) {}

    constexpr uint8_t Raw() const { return mRaw; }
    constexpr bool Has(RendezvousInformationFlag flag) const {
        return (mRaw & static_cast<uint8_t>(flag)) != 0;
    }
    RendezvousInformationFlags& Set(RendezvousInformationFlag flag) {
        mRaw = static_cast<uint8_t>(mRaw | static_cast<uint8_t>(flag));
        return *this;
    }
    static constexpr RendezvousInformationFlags FromRaw(uint8_t raw) {
        RendezvousInformationFlags flags;
        flags.mRaw = raw;
        return flags;
    }

  private:
    uint8_t mRaw = 0;
};

enum class CommissioningFlow : uint8_t {
    kStandard = 0,
    kUserActionRequired = 1,
    kCustom = 2,
};

struct PayloadContents {
    static constexpr uint16_t kMaxDiscriminator = 0xFFF;
    static constexpr uint32_t kMaxSetupPINCode = 99999998;

    uint8_t version = 0;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    CommissioningFlow commissioningFlow = CommissioningFlow::kStandard;
    RendezvousInformationFlags rendezvousInformation;
    uint16_t discriminator = 0;  // the long, 12-bit discriminator
    uint32_t setUpPINCode = 0;

    // 1 to 99999998, but none of the trivial ones (all digits the same,
    // 12345678, 87654321).
    static bool IsValidSetupPIN(uint32_t setupPIN);
    bool isValidQRCodePayload() const;
    bool isValidManualCode() const;
};

// "MT:" and the base-38 text of the 88-bit payload, NUL-terminated; the span
// shrinks to the text. A payload that is not valid or a span without room
// for the text and its terminator fails and leaves the text empty.
class QRCodeBasicSetupPayloadGenerator {
  public:
    static constexpr size_t kPayloadBytes = 11;
    static constexpr size_t kTextLength = 3 + 19;  // "MT:" + base-38 of 11 bytes

    explicit QRCodeBasicSetupPayloadGenerator(const PayloadContents& payload) : mPayload(payload) {}
    CHIP_ERROR payloadBase38Representation(MutableCharSpan& outBuffer) const;

  private:
    PayloadContents mPayload;
};

// The manual pairing code: 11 digits (21 for a custom flow, with the ids),
// the last a Verhoeff check digit; NUL-terminated, the same rules as above.
class ManualSetupPayloadGenerator {
  public:
    static constexpr size_t kShortCodeLength = 11;
    static constexpr size_t kLongCodeLength = 21;

    explicit ManualSetupPayloadGenerator(const PayloadContents& payload) : mPayload(payload) {}
    CHIP_ERROR payloadDecimalStringRepresentation(MutableCharSpan& outBuffer) const;

  private:
    PayloadContents mPayload;
};

namespace SetupPayloadEncoding {
// The 88 payload bits, least significant first.
void PackPayloadBits(const PayloadContents& payload, uint8_t (&bits)[11]);
// Base-38 of `data`: 5 characters per 3 bytes, 4 for 2, 2 for 1.
size_t Base38Length(size_t dataLength);
void Base38Encode(const uint8_t* data, size_t dataLength, char* out);
// The Verhoeff check digit of a string of decimal digits.
char VerhoeffCheckDigit(const char* digits, size_t length);
}  // namespace SetupPayloadEncoding

}  // namespace chip
