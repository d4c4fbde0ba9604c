/*
 * Turns an error code into readable text for logs. ErrorStr forwards to AsString, which looks the
 * code up through describe and formats number and text into one static buffer. The next call
 * overwrites that buffer, so a caller must use or copy the text before asking for another.
 */
#include "lib/core/CHIPError.h"

#include <stdio.h>

namespace chip {
namespace {

struct ErrorText {
    uint32_t code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {0x00, "Success"},
    {0x03, "Incorrect state"},
    {0x04, "Message too long"},
    {0x0B, "No memory"},
    {0x0F, "Unknown key type"},
    {0x13, "Integrity check failed"},
    {0x14, "Invalid signature"},
    {0x19, "Buffer too small"},
    {0x1A, "Duplicate key id"},
    {0x1C, "Uninitialized"},
    {0x1E, "Invalid string length"},
    {0x21, "End of TLV"},
    {0x22, "TLV underrun"},
    {0x23, "Invalid TLV element"},
    {0x24, "Invalid TLV tag"},
    {0x26, "Wrong TLV type"},
    {0x27, "TLV container open"},
    {0x2A, "Unexpected TLV element"},
    {0x2D, "Not Implemented"},
    {0x2F, "Invalid argument"},
    {0x32, "Timeout"},
    {0x53, "Certificate not found"},
    {0x6C, "Unsupported CHIP feature"},
    {0x86, "Unsupported attribute"},
    {0x8F, "Invalid integer value"},
    {0x9F, "Persisted storage failed"},
    {0xA0, "Persisted storage value not found"},
    {0xAC, "Internal error"},
    {0xAF, "Write failed"},
    {0xBF, "Real time not synchronized"},
    {0xC1, "Endpoint pool full"},
    {0x201, "Config not found"},
};

// An exact match in the table wins; otherwise the top byte names the source of the error.
// 0x01000005 is not listed, and shifted right by 24 it gives 1, hence "Platform error".
const char* describe(ChipError::StorageType code) {
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    switch (code >> 24) {
    case 0x01:
        return "Platform error";
    case 0x03:
        return "LwIP error";
    case 0x04:
        return "mbed TLS error";
    default:
        return "Unknown error";
    }
}

// The longest table text has 33 characters and makes a message of 56, so 96 leaves room for longer
// entries.
char sErrorText[96];

}  // namespace

const char* ChipError::AsString() const {
    snprintf(sErrorText, sizeof(sErrorText), "CHIP Error 0x%08lX: %s",
             static_cast<unsigned long>(mError), describe(mError));
    return sErrorText;
}

const char* ErrorStr(ChipError error) { return error.AsString(); }

}  // namespace chip
