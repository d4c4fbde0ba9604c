// Providers of the setup data, the device's identity and its attestation
// for tests of the stand-in's server, with values a test sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "credentials/DeviceAttestationCredsProvider.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"

namespace sim::matter {

// Getters answer with the public fields as they stand at the call, so a test can change one
// between two calls. The fields are independent: a new passcode, salt or iteration count does not
// recompute the verifier. The setters refuse, so a test writes the fields directly.
class FakeCommissionableData final : public chip::DeviceLayer::CommissionableDataProvider {
  public:
    uint16_t discriminator = 3840;
    uint32_t passcode = 20202021;
    uint32_t iterations = 1000;
    std::vector<uint8_t> salt = std::vector<uint8_t>(16, 0x5A);
    std::vector<uint8_t> verifier = std::vector<uint8_t>(97, 0x04);
    CHIP_ERROR missing = CHIP_NO_ERROR;  // the answer of every getter, when set

    CHIP_ERROR GetSetupDiscriminator(uint16_t& value) override {
        return answer(value, discriminator);
    }
    CHIP_ERROR SetSetupDiscriminator(uint16_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& value) override {
        return answer(value, iterations);
    }
    CHIP_ERROR GetSpake2pSalt(chip::MutableByteSpan& out) override { return copy(salt, out); }
    // The length is read from the span after the copy, which shrinks it to the bytes written: a
    // 128-byte buffer comes back as 97 with the default verifier. When the copy fails the span
    // keeps its size, so the length means something only on success.
    CHIP_ERROR GetSpake2pVerifier(chip::MutableByteSpan& out, size_t& length) override {
        const CHIP_ERROR err = copy(verifier, out);
        length = out.size();
        return err;
    }
    CHIP_ERROR GetSetupPasscode(uint32_t& value) override { return answer(value, passcode); }
    CHIP_ERROR SetSetupPasscode(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }

  private:
    // Both arguments must have the same type for T to be deduced, so each field is declared with
    // the exact width its getter returns.
    template <typename T>
    CHIP_ERROR answer(T& out, T value) {
        // Checked before the write, so a failing getter leaves the caller's variable as it was.
        if (missing != CHIP_NO_ERROR) {
            return missing;
        }
        out = value;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR copy(const std::vector<uint8_t>& from, chip::MutableByteSpan& to) {
        if (missing != CHIP_NO_ERROR) {
            return missing;
        }
        // A buffer smaller than the vector gives an error. A larger one is shrunk to fit: the
        // default salt in a 32-byte span leaves a span of 16.
        return chip::CopySpanToMutableSpan(chip::ByteSpan(from.data(), from.size()), to);
    }
};

// Only the two ids, the vendor name and the serial number can be set by a test; the other answers
// are constants. There is no failure switch here as there is in FakeCommissionableData.
class FakeInstanceInfo final : public chip::DeviceLayer::DeviceInstanceInfoProvider {
  public:
    uint16_t vendor_id = 0xFFF1;
    uint16_t product_id = 0x8001;
    std::string vendor_name = "Zorvik";
    std::string serial_number = "SN-0001";

    CHIP_ERROR GetVendorName(char* buf, size_t size) override {
        return text(vendor_name, buf, size);
    }
    CHIP_ERROR GetVendorId(uint16_t& value) override {
        value = vendor_id;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetProductName(char* buf, size_t size) override { return text("Light", buf, size); }
    CHIP_ERROR GetProductId(uint16_t& value) override {
        value = product_id;
        return CHIP_NO_ERROR;
    }
    // Reports a value that was never stored and leaves the buffer untouched.
    CHIP_ERROR GetPartNumber(char*, size_t) override {
        return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
    CHIP_ERROR GetProductURL(char* buf, size_t size) override {
        return text("https://x.example", buf, size);
    }
    CHIP_ERROR GetProductLabel(char* buf, size_t size) override { return text("Lamp", buf, size); }
    CHIP_ERROR GetSerialNumber(char* buf, size_t size) override {
        return text(serial_number, buf, size);
    }
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override {
        year = 2025;
        month = 5;
        day = 31;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetHardwareVersion(uint16_t& value) override {
        value = 2;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t size) override {
        return text("1.0", buf, size);
    }
    // Succeeds with an empty id: the caller must look at the span's size, not only at the error
    // code.
    CHIP_ERROR GetRotatingDeviceIdUniqueId(chip::MutableByteSpan& span) override {
        span.reduce_size(0);
        return CHIP_NO_ERROR;
    }

  private:
    static CHIP_ERROR text(const std::string& value, char* buf, size_t size) {
        if (value.size() > size) {
            return CHIP_ERROR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buf, value.data(), value.size());
        return CHIP_NO_ERROR;
    }
};

// Offers a device certificate and a signature, but neither a certification declaration nor an
// intermediate certificate. The certificate is filler bytes, so it can be compared but not parsed.
class FakeAttestation final : public chip::Credentials::DeviceAttestationCredentialsProvider {
  public:
    std::vector<uint8_t> dac = std::vector<uint8_t>(300, 0x30);
    CHIP_ERROR sign_error = CHIP_NO_ERROR;
    std::vector<uint8_t> signed_message;

    CHIP_ERROR GetCertificationDeclaration(chip::MutableByteSpan&) override {
        return CHIP_ERROR_CERT_NOT_FOUND;
    }
    CHIP_ERROR GetFirmwareInformation(chip::MutableByteSpan& out) override {
        out.reduce_size(0);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetDeviceAttestationCert(chip::MutableByteSpan& out) override {
        return chip::CopySpanToMutableSpan(chip::ByteSpan(dac.data(), dac.size()), out);
    }
    CHIP_ERROR GetProductAttestationIntermediateCert(chip::MutableByteSpan&) override {
        return CHIP_ERROR_CERT_NOT_FOUND;
    }
    // The "signature": each message byte plus one, padded to 64.
    CHIP_ERROR SignWithDeviceAttestationKey(const chip::ByteSpan& message,
                                            chip::MutableByteSpan& out) override {
        // Recorded before the checks below, so a test can see what was to be signed even when
        // signing fails. Each call replaces the message of the one before.
        signed_message.assign(message.data(), message.data() + message.size());
        if (sign_error != CHIP_NO_ERROR) {
            return sign_error;
        }
        if (out.size() < 64) {
            return CHIP_ERROR_BUFFER_TOO_SMALL;
        }
        // Clearing all 64 bytes first gives a short message its zero tail. The message {0x01,
        // 0xFF} yields 0x02, then 0x00 because the sum wraps in a byte, then 62 zeros. Bytes after
        // the 64th do not affect the result.
        std::memset(out.data(), 0, 64);
        for (size_t i = 0; i < message.size() && i < 64; ++i) {
            out.data()[i] = static_cast<uint8_t>(message.data()[i] + 1);
        }
        out.reduce_size(64);
        return CHIP_NO_ERROR;
    }
};

}  // namespace sim::matter
