// The Security Manager's PDUs on the simulated air (L2CAP channel 6), one
// packed structure each, shared by the processor's host and the central.
#pragma once

#include <cstdint>

namespace sim::nwp::ble::smp {

enum SmpCode : uint8_t {
    SmpCodePairingRequest = 0x01,
    SmpCodePairingResponse = 0x02,
    SmpCodePairingConfirm = 0x03,
    SmpCodePairingRandom = 0x04,
    SmpCodePairingFailed = 0x05,
    SmpCodeEncryptionInformation = 0x06,
    SmpCodeCentralIdentification = 0x07,
    SmpCodeIdentityInformation = 0x08,
    SmpCodeIdentityAddressInformation = 0x09,
    SmpCodeSigningInformation = 0x0A,
    SmpCodeSecurityRequest = 0x0B,
};

enum SmpIoCapability : uint8_t {
    SmpIoCapabilityDisplayOnly = 0,
    SmpIoCapabilityDisplayYesNo = 1,
    SmpIoCapabilityKeyboardOnly = 2,
    SmpIoCapabilityNoInputNoOutput = 3,
    SmpIoCapabilityKeyboardDisplay = 4,
};

// AuthReq bits.
constexpr uint8_t kSmpAuthBonding = 0x01;
constexpr uint8_t kSmpAuthMitm = 0x04;
constexpr uint8_t kSmpAuthSecureConnections = 0x08;

// Key distribution bits.
constexpr uint8_t kSmpKeyEnc = 0x01;  // LTK, EDIV and Rand
constexpr uint8_t kSmpKeyId = 0x02;   // IRK and identity address
constexpr uint8_t kSmpKeySign = 0x04;

enum SmpFailure : uint8_t {
    SmpFailurePasskeyEntryFailed = 0x01,
    SmpFailureOobNotAvailable = 0x02,
    SmpFailureAuthenticationRequirements = 0x03,
    SmpFailureConfirmValueFailed = 0x04,
    SmpFailurePairingNotSupported = 0x05,
    SmpFailureEncryptionKeySize = 0x06,
    SmpFailureCommandNotSupported = 0x07,
    SmpFailureUnspecifiedReason = 0x08,
    SmpFailureRepeatedAttempts = 0x09,
    SmpFailureInvalidParameters = 0x0A,
};

constexpr uint8_t kSmpMinKeySize = 7;
constexpr uint8_t kSmpMaxKeySize = 16;

// Pairing Request and Pairing Response.
struct __attribute__((packed)) SmpPairingFeatures {
    uint8_t code;
    uint8_t io_capability;
    uint8_t oob_data_flag;
    uint8_t auth_req;
    uint8_t max_key_size;
    uint8_t initiator_key_distribution;
    uint8_t responder_key_distribution;
};
static_assert(sizeof(SmpPairingFeatures) == 7, "Pairing Request/Response is 7 bytes");

// Pairing Confirm, Pairing Random, Encryption Information, Identity
// Information: an opcode and a 16-byte value.
struct __attribute__((packed)) SmpValue {
    uint8_t code;
    uint8_t value[16];
};
static_assert(sizeof(SmpValue) == 17, "a value PDU is 17 bytes");

struct __attribute__((packed)) SmpPairingFailed {
    uint8_t code;
    uint8_t reason;
};
static_assert(sizeof(SmpPairingFailed) == 2, "Pairing Failed is 2 bytes");

struct __attribute__((packed)) SmpCentralIdentification {
    uint8_t code;
    uint16_t ediv;  // little-endian on the air, as on the host
    uint8_t rand[8];
};
static_assert(sizeof(SmpCentralIdentification) == 11, "Central Identification is 11 bytes");

struct __attribute__((packed)) SmpIdentityAddress {
    uint8_t code;
    uint8_t address_type;
    uint8_t address[6];
};
static_assert(sizeof(SmpIdentityAddress) == 8, "Identity Address Information is 8 bytes");

struct __attribute__((packed)) SmpSecurityRequest {
    uint8_t code;
    uint8_t auth_req;
};
static_assert(sizeof(SmpSecurityRequest) == 2, "Security Request is 2 bytes");

}  // namespace sim::nwp::ble::smp
