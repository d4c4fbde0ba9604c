/* The engines over the processor's own mbed TLS (see nwp_crypto_engine.h). */
#include "nwp_crypto_engine.h"

#include <string.h>

#include "mbedtls/aes.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/hmac_drbg.h"
#include "mbedtls/md.h"
#include "mbedtls/platform_util.h"

/* One generator serves both random commands and signing through engine_rng, so a signature moves
   the stream that the next nwp_engine_random call sees. It lives across calls until reseeded. */
static mbedtls_hmac_drbg_context generator;
static int generator_ready;

static const uint8_t default_seed[] = "nwp trng default seed";

static void generator_start(const uint8_t* seed, size_t length) {
    if (generator_ready) {
        /* Initialising over a seeded context would lose the memory it holds, so the old one is
           freed first. */
        mbedtls_hmac_drbg_free(&generator);
    }
    mbedtls_hmac_drbg_init(&generator);
    /* Seeding from a buffer attaches no entropy source, so the stream depends on the seed alone
       and never reseeds itself. */
    mbedtls_hmac_drbg_seed_buf(&generator, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), seed,
                               length);
    generator_ready = 1;
}

void nwp_engine_random_seed(const uint8_t* seed, size_t length) {
    generator_start(seed, length);
}

int nwp_engine_random(uint8_t* output, size_t length) {
    if (!generator_ready) {
        /* sizeof counts the closing zero byte, so 22 bytes are fed in; switching to strlen would
           change the whole default stream. */
        generator_start(default_seed, sizeof(default_seed));
    }
    /* The library refuses a request above its maximum. With a maximum of 1024, a length of 1400 is
       drawn as 1024 and then 376. After a failure the earlier steps are already in the output. */
    while (length != 0) {
        const size_t step = length < MBEDTLS_HMAC_DRBG_MAX_REQUEST ? length
                                                                   : MBEDTLS_HMAC_DRBG_MAX_REQUEST;
        if (mbedtls_hmac_drbg_random(&generator, output, step) != 0) {
            return -1;
        }
        output += step;
        length -= step;
    }
    return 0;
}

static int engine_rng(void* context, unsigned char* output, size_t length) {
    (void)context;
    return nwp_engine_random(output, length);
}

int nwp_engine_aes_encrypt(NwpEngineAesMode mode, const uint8_t* key, size_t key_length,
                           const uint8_t* iv, const uint8_t* input, size_t length,
                           uint8_t* output) {
    /* A length of 0 passes this check. CTR is held to whole blocks as well, and only ECB may come
       without an iv. */
    if (length % 16 != 0 || (mode != NwpEngineAesEcb && iv == NULL)) {
        return -1;
    }
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    /* The key length arrives in bytes and the library takes bits: 16, 24 and 32 become 128, 192
       and 256. Another size gives an error that skips the switch but still reaches the cleanup. */
    int result = mbedtls_aes_setkey_enc(&aes, key, (unsigned)(key_length * 8));
    /* The library advances the vector in place, so it works on a copy. The advanced value is not
       handed back: a caller that splits a message must work out the next iv itself. */
    uint8_t chain[16] = {0};
    if (iv != NULL) {
        memcpy(chain, iv, sizeof(chain));
    }
    if (result == 0) {
        switch (mode) {
            case NwpEngineAesCbc:
                result = mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, length, chain, input,
                                               output);
                break;
            case NwpEngineAesEcb:
                /* The ECB call handles a single block, hence the loop, which stops at the first
                   error. */
                for (size_t at = 0; at < length && result == 0; at += 16) {
                    result = mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, input + at,
                                                   output + at);
                }
                break;
            case NwpEngineAesCtr: {
                /* Offset 0 starts on a fresh block, so the stream buffer is filled before it is
                   read. */
                size_t offset = 0;
                uint8_t stream[16];
                result = mbedtls_aes_crypt_ctr(&aes, length, &offset, chain, stream, input, output);
                mbedtls_platform_zeroize(stream, sizeof(stream));
                break;
            }
            default:
                result = -1;
        }
    }
    mbedtls_aes_free(&aes);
    mbedtls_platform_zeroize(chain, sizeof(chain));
    return result;
}

/* Takes the hash size in bits. Sizes not listed, 224 among them, give MBEDTLS_MD_NONE, which makes
   the signer refuse. */
static mbedtls_md_type_t hash_of(unsigned sha_bits) {
    switch (sha_bits) {
        case 256:
            return MBEDTLS_MD_SHA256;
        case 384:
            return MBEDTLS_MD_SHA384;
        case 512:
            return MBEDTLS_MD_SHA512;
        default:
            return MBEDTLS_MD_NONE;
    }
}

int nwp_engine_ecdsa_sign(unsigned curve_bits, unsigned sha_bits, const uint8_t* scalar,
                          size_t scalar_length, const uint8_t* message, size_t message_length,
                          uint8_t* signature, size_t capacity, size_t* signature_length) {
    const mbedtls_ecp_group_id group = curve_bits == 224   ? MBEDTLS_ECP_DP_SECP224R1
                                       : curve_bits == 256 ? MBEDTLS_ECP_DP_SECP256R1
                                                           : MBEDTLS_ECP_DP_NONE;
    const mbedtls_md_type_t md = hash_of(sha_bits);
    /* Refused before the key context exists, so this early return has nothing to free. */
    if (group == MBEDTLS_ECP_DP_NONE || md == MBEDTLS_MD_NONE) {
        return -1;
    }
    /* Sized for SHA-512, the longest of the three; the signer is told the real length, 32, 48 or
       64. */
    uint8_t digest[64];
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md);
    int result = mbedtls_md(info, message, message_length, digest);
    mbedtls_ecdsa_context key;
    mbedtls_ecdsa_init(&key);
    if (result == 0) {
        /* Refuses a scalar of 0 or one not below the order. */
        result = mbedtls_ecp_read_key(group, &key, scalar, scalar_length);
    }
    if (result == 0) {
        /* The build selects deterministic ECDSA, so the nonce comes from key and digest, and
           engine_rng only blinds the arithmetic. The DER form varies in length, up to 72 bytes on
           P-256, so the true length is returned separately. */
        result = mbedtls_ecdsa_write_signature(&key, md, digest, mbedtls_md_get_size(info),
                                               signature, capacity, signature_length, engine_rng,
                                               NULL);
    }
    mbedtls_ecdsa_free(&key);
    mbedtls_platform_zeroize(digest, sizeof(digest));
    return result;
}

int nwp_engine_wrap_crypt(const uint8_t secret[32], const uint8_t iv[16], const uint8_t* input,
                          size_t length, uint8_t* output) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    uint8_t counter[16];
    uint8_t stream[16];
    size_t offset = 0;
    /* Counter mode advances its counter in place, so the caller's iv is copied and stays valid for
       the matching unwrap. */
    memcpy(counter, iv, sizeof(counter));
    int result = mbedtls_aes_setkey_enc(&aes, secret, 256);
    if (result == 0) {
        result = mbedtls_aes_crypt_ctr(&aes, length, &offset, counter, stream, input, output);
    }
    mbedtls_aes_free(&aes);
    mbedtls_platform_zeroize(stream, sizeof(stream));
    return result;
}
