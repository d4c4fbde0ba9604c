/* Channel 7, the TLS signer's: one request from the other side, one
 * response from this firmware. Little-endian, no padding beyond the fields
 * shown; shared by the firmware and the peer. */
#pragma once

#include <stdint.h>

#define TLS_CRYPTO_MESSAGE_SIZE 800
#define TLS_CRYPTO_SIGNATURE_SIZE 80
#define TLS_CRYPTO_KEY_ID_BASE 0x10

typedef enum : uint8_t {
    TlsCryptoKeyIdIntermediate = 0,
    TlsCryptoKeyIdDevice = 1,
    TlsCryptoKeyIdMax = 2,
} TlsCryptoKeyId;

typedef enum : uint8_t {
    TlsCryptoRequestTypeGetCertificate = 0,
    TlsCryptoRequestTypeSignMessage = 1,
    TlsCryptoRequestTypeMax = 2,
} TlsCryptoRequestType;

typedef enum : uint8_t {
    TlsCryptoStatusOk = 0,
    TlsCryptoStatusErrorTimeout = 1,
    TlsCryptoStatusErrorInternal = 2,
    TlsCryptoStatusMax = 3,
} TlsCryptoStatus;

typedef struct __attribute__((packed)) {
    uint8_t type; /* TlsCryptoRequestType */
    uint8_t padding0;
    uint16_t id;
    uint8_t key_id; /* TlsCryptoKeyId */
    uint8_t padding1[3];
    struct __attribute__((packed)) {
        uint8_t bytes[TLS_CRYPTO_MESSAGE_SIZE];
        uint32_t length;
    } message;
} TlsCryptoRequest;

typedef struct __attribute__((packed)) {
    uint8_t type;
    uint8_t status; /* TlsCryptoStatus */
    uint16_t id;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t bytes[TLS_CRYPTO_MESSAGE_SIZE];
            uint32_t length;
        } certificate;
        struct __attribute__((packed)) {
            uint8_t bytes[TLS_CRYPTO_SIGNATURE_SIZE];
            uint32_t length;
        } signature;
    };
} TlsCryptoResponse;

#ifdef __cplusplus
static_assert(sizeof(TlsCryptoRequest) == 812, "TLS crypto request layout");
static_assert(sizeof(TlsCryptoResponse) == 808, "TLS crypto response layout");
#endif
