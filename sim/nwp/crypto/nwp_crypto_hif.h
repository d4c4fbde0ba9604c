/*
 * The crypto, generator and common-flash commands of the host interface:
 * what the vendor SDK writes to the processor. Each is one command whose
 * payload starts with one of these records; little-endian.
 */
#ifndef NWP_CRYPTO_HIF_H
#define NWP_CRYPTO_HIF_H

#include <stdint.h>

/* Command ids, after the Wi-Fi ones of nwp_hif.h. */
#define NWP_COMMAND_AES 40          /* NwpAesRequest, then the input; answer: the output */
#define NWP_COMMAND_ECDSA_SIGN 41   /* NwpEcdsaRequest, then the message; answer: DER */
#define NWP_COMMAND_WRAP 42         /* NwpWrapRequest, then the key; answer: the blob */
#define NWP_COMMAND_TRNG_ENTROPY 43 /* no payload */
#define NWP_COMMAND_TRNG_KEY 44     /* the 16-byte key */
#define NWP_COMMAND_TRNG_RANDOM 45  /* u32 length; answer: the bytes */
#define NWP_COMMAND_FLASH_READ 46   /* NwpFlashReadRequest; answer: the bytes */
#define NWP_COMMAND_FLASH_WRITE 47  /* NwpFlashWriteRequest, then the data of a program */

/* A command's data is at most this long: the SDK splits longer work. */
#define NWP_CRYPTO_MAX_CHUNK 1400
#define NWP_TRNG_MAX_REQUEST 1024

/* The processor's answer when it has no key wrapping. */
#define NWP_STATUS_WRAP_UNSUPPORTED 0x1CCA1u
/* The generator's answer while it gathers entropy: ask again. */
#define NWP_STATUS_TRNG_BUSY 0xB62u

#define NWP_KEY_TRANSPARENT 0
#define NWP_KEY_WRAPPED 1
#define NWP_WRAPPED_KEY_SIZE 32

typedef struct __attribute__((packed)) {
    uint8_t mode;     /* 1 CBC, 2 ECB, 3 CTR */
    uint8_t key_kind; /* NWP_KEY_TRANSPARENT or NWP_KEY_WRAPPED */
    uint8_t key_size; /* 16, 24 or 32 */
    uint8_t has_iv;
    uint8_t wrap_iv[16];
    uint8_t key[32];
    uint8_t iv[16];
    uint16_t length;
} NwpAesRequest;

typedef struct __attribute__((packed)) {
    uint8_t curve;    /* 14 P-224, 7 P-256 */
    uint8_t sha_mode; /* 1 SHA-256, 2 SHA-384, 3 SHA-512 */
    uint8_t key_kind;
    uint8_t key_length;
    uint8_t signature_capacity; /* the caller's length field, as it came */
    uint8_t reserved[3];
    uint8_t wrap_iv[16];
    uint8_t key[32];
    uint32_t message_length;
} NwpEcdsaRequest;

typedef struct __attribute__((packed)) {
    uint8_t key_kind; /* what comes in: transparent only */
    uint8_t padding;  /* 1 for HMAC keys: the blob keeps the key's length */
    uint8_t hmac_mode;
    uint8_t wrap_mode;
    uint16_t key_size;
    uint16_t reserved;
    uint8_t wrap_iv[16];
} NwpWrapRequest;

typedef struct __attribute__((packed)) {
    uint32_t address;
    uint32_t length;
} NwpFlashReadRequest;

typedef struct __attribute__((packed)) {
    uint32_t address;
    uint32_t length; /* data bytes of a program, bytes to erase of an erase */
    uint8_t mode;    /* 0 program, 1 erase */
    uint8_t reserved[3];
} NwpFlashWriteRequest;

#ifdef __cplusplus
static_assert(sizeof(NwpAesRequest) == 70, "AES request layout");
static_assert(sizeof(NwpEcdsaRequest) == 60, "ECDSA request layout");
static_assert(sizeof(NwpWrapRequest) == 24, "wrap request layout");
static_assert(sizeof(NwpFlashReadRequest) == 8, "flash read layout");
static_assert(sizeof(NwpFlashWriteRequest) == 12, "flash write layout");
#endif

#endif
