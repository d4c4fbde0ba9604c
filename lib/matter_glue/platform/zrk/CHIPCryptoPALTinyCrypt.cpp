/*
 * Implements CHIP's cryptography on two libraries: mbedTLS does hashing, HMAC, key derivation and
 * AES-CCM, and TinyCrypt's uECC code does P-256 keys, signatures, ECDH and the group arithmetic of
 * SPAKE2+. Hash, key pair and SPAKE2+ state lives in opaque byte blocks of the CHIP classes, which
 * small helpers view as the library's types. A block therefore has to be set up by Begin,
 * Initialize, Deserialize or InitImpl before other methods work on it. Inside, points are affine
 * native words, X then Y; outside, they are big-endian bytes behind a leading 0x04.
 */
#include "CHIPCryptoPALTinyCrypt.h"

#include <string.h>

#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "mbedtls/ccm.h"
#include "mbedtls/error.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/platform_util.h"
#include "mbedtls/sha256.h"
#include "qoro_hal_random.h"
#include "tinycrypt/ecc_dh.h"
#include "tinycrypt/ecc_dsa.h"

namespace chip {
namespace Crypto {
namespace {

// The uECC calls that make keys, sign, verify, multiply or derive are compared with this value,
// while mbedTLS reports success as zero. The two kinds of result must not be mixed.
constexpr int kTinyCryptSuccess = UECC_SUCCESS;

// The mbedTLS context is placed in the opaque bytes of the CHIP context, so a larger one would
// write past their end.
static_assert(sizeof(mbedtls_sha256_context) <= kMAX_Hash_SHA256_Context_Size);

// Every library failure is logged once with the library's own text.
void LogLibraryError(int result) {
    if (result != 0 && result != kTinyCryptSuccess) {
        char text[128];
        mbedtls_strerror(result, text, sizeof(text));
        ChipLogError(Crypto, "mbedTLS error: %s", text);
    }
}

// For mbedTLS results only, where zero is success. The caller sees one general error whatever the
// cause; the detail goes to the log.
CHIP_ERROR FromMbedTls(int result) {
    LogLibraryError(result);
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

mbedtls_sha256_context* ToSha256(HashSHA256OpaqueContext& context) {
    return reinterpret_cast<mbedtls_sha256_context*>(context.mOpaque);
}

QoroP256Keypair* ToKeypair(P256KeypairContext& context) {
    return reinterpret_cast<QoroP256Keypair*>(context.mBytes);
}

// Public bytes (a CSR) in hexadecimal at detail level, 32 to a line.
void LogByteSpan(ByteSpan bytes) {
    // Each byte takes two digits, so a full line needs 64 characters and the terminator. A CSR of
    // 70 bytes gives lines of 32, 32 and 6 bytes; an empty span logs nothing.
    constexpr size_t kPerLine = 32;
    for (size_t offset = 0; offset < bytes.size(); offset += kPerLine) {
        char line[2 * kPerLine + 1];
        size_t used = 0;
        for (size_t i = offset; i < bytes.size() && i < offset + kPerLine; ++i) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            line[used++] = kHex[bytes.data()[i] >> 4];
            line[used++] = kHex[bytes.data()[i] & 0x0F];
        }
        line[used] = '\0';
        ChipLogDetail(Crypto, "%s", line);
    }
}

const mbedtls_md_info_t* Sha256Info() {
    return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
}

}  // namespace

// Uses the mbedTLS wipe because a plain memset of a buffer that is not read again may be dropped
// by the compiler.
void ClearSecretData(uint8_t* buf, size_t len) {
    mbedtls_platform_zeroize(buf, len);
}

// Gathers the differences of all bytes and has no early exit, so the running time does not tell
// where the first mismatch is. One differing bit anywhere, such as 0x12 against 0x13 leaving 0x01,
// stays set to the end. With n of zero the buffers count as equal.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n) {
    const uint8_t* left = static_cast<const uint8_t*>(a);
    const uint8_t* right = static_cast<const uint8_t*>(b);
    uint8_t difference = 0;
    for (size_t i = 0; i < n; ++i) {
        difference |= static_cast<uint8_t>(left[i] ^ right[i]);
    }
    return difference == 0;
}

CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length) {
    // The random source takes a 32-bit length. Comparing in 64 bits keeps a longer request from
    // being cut short by the cast below, which would leave the end of the buffer unfilled.
    VerifyOrReturnError(
        out_buffer != nullptr && out_length > 0 && static_cast<uint64_t>(out_length) <= UINT32_MAX,
        CHIP_ERROR_INVALID_ARGUMENT);
    qoro_hal_random_fill_buf(out_buffer, static_cast<uint32_t>(out_length));
    return CHIP_NO_ERROR;
}

// ---- hashing, MACs and key derivation

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer) {
    // Null data is refused even for a length of zero; an empty message needs a pointer that is not
    // null.
    VerifyOrReturnError(data != nullptr && out_buffer != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return FromMbedTls(mbedtls_sha256(data, data_length, out_buffer, /*is224=*/0));
}

Hash_SHA256_stream::Hash_SHA256_stream() {
    memset(&mContext, 0, sizeof(mContext));
}

Hash_SHA256_stream::~Hash_SHA256_stream() {
    Clear();
}

// Starts a new hash and drops whatever was added before. It must run before AddData, GetDigest or
// Finish, since the constructor only zeroes the context and does not load SHA-256's starting
// values.
CHIP_ERROR Hash_SHA256_stream::Begin() {
    mbedtls_sha256_init(ToSha256(mContext));
    return FromMbedTls(mbedtls_sha256_starts(ToSha256(mContext), /*is224=*/0));
}

CHIP_ERROR Hash_SHA256_stream::AddData(const ByteSpan data) {
    return FromMbedTls(mbedtls_sha256_update(ToSha256(mContext), data.data(), data.size()));
}

// Gives the digest of the data so far and leaves the stream open. Finishing pads and alters a
// context, so that is done on a clone, and AddData can go on with the original afterwards.
CHIP_ERROR Hash_SHA256_stream::GetDigest(MutableByteSpan& out_buffer) {
    VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    mbedtls_sha256_context copy;
    mbedtls_sha256_init(&copy);
    mbedtls_sha256_clone(&copy, ToSha256(mContext));
    const int result = mbedtls_sha256_finish(&copy, out_buffer.data());
    mbedtls_sha256_free(&copy);
    ReturnErrorOnFailure(FromMbedTls(result));
    // The span comes in with the buffer's capacity and leaves with the digest's 32 bytes. It is
    // not shortened on failure.
    out_buffer.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

// Ends the stream itself, without a clone; another Begin is needed before more data can be hashed.
CHIP_ERROR Hash_SHA256_stream::Finish(MutableByteSpan& out_buffer) {
    VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    ReturnErrorOnFailure(FromMbedTls(mbedtls_sha256_finish(ToSha256(mContext), out_buffer.data())));
    out_buffer.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

void Hash_SHA256_stream::Clear() {
    mbedtls_platform_zeroize(&mContext, sizeof(mContext));
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message,
                                 size_t message_length, uint8_t* out_buffer, size_t out_length) {
    // Exactly 32 bytes are written however large out_length is; the length only proves that there
    // is room for them. Empty keys and empty messages are refused.
    VerifyOrReturnError(key != nullptr && key_length > 0 && message != nullptr &&
                            message_length > 0 && out_buffer != nullptr &&
                            out_length >= kSHA256_Hash_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    return FromMbedTls(
        mbedtls_md_hmac(Sha256Info(), key, key_length, message, message_length, out_buffer));
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message,
                                 size_t message_length, uint8_t* out_buffer, size_t out_length) {
    // The handle carries no length of its own here: its key is taken as 16 bytes, the size of an
    // AES-128 key.
    return HMAC_SHA256(key.KeyBytes(), kAES_CCM128_Key_Length, message, message_length, out_buffer,
                       out_length);
}

CHIP_ERROR HKDF_sha::HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                                 size_t salt_length, const uint8_t* info, size_t info_length,
                                 uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(secret != nullptr && secret_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    // The salt is the one optional input, and null is accepted when its length is zero. Secret and
    // info must both be present.
    VerifyOrReturnError(salt != nullptr || salt_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(info != nullptr && info_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_buffer != nullptr && out_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    // mbedTLS wants the salt before the secret, the reverse of this method's own parameters. HKDF
    // can expand to at most 255 hash blocks, 8160 bytes with SHA-256, and a longer request fails
    // in the library.
    return FromMbedTls(mbedtls_hkdf(Sha256Info(), salt, salt_length, secret, secret_length, info,
                                    info_length, out_buffer, out_length));
}

CHIP_ERROR PBKDF2_sha256::pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt,
                                        size_t slen, unsigned int iteration_count,
                                        uint32_t key_length, uint8_t* output) {
    VerifyOrReturnError(password != nullptr && plen > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(salt != nullptr && slen >= kSpake2p_Min_PBKDF_Salt_Length &&
                            slen <= kSpake2p_Max_PBKDF_Salt_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(key_length > 0 && output != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // PBKDF2 runs HMAC over and over, so the context needs the HMAC buffers that the last argument
    // asks for. A failed setup skips the derivation but still reaches the free below.
    int result = mbedtls_md_setup(&md, Sha256Info(), /*hmac=*/1);
    if (result == 0) {
        result = mbedtls_pkcs5_pbkdf2_hmac(&md, password, plen, salt, slen, iteration_count,
                                           key_length, output);
    }
    mbedtls_md_free(&md);
    return FromMbedTls(result);
}

// ---- AES-CCM

namespace {

// Shared by both directions. An empty payload may have null pointers, which allows messages that
// are only authenticated; associated data may be null when empty. Tags are limited to 8, 12 or 16
// bytes, and the upper bound on the nonce is left to mbedTLS.
bool CcmArgumentsValid(const uint8_t* in, size_t length, const uint8_t* out, const uint8_t* aad,
                       size_t aad_length, const uint8_t* nonce, size_t nonce_length,
                       const uint8_t* tag, size_t tag_length) {
    return (length == 0 || (in != nullptr && out != nullptr)) &&
           (aad_length == 0 || aad != nullptr) && nonce != nullptr && nonce_length > 0 &&
           tag != nullptr && (tag_length == 8 || tag_length == 12 || tag_length == 16);
}

// One CCM context keyed with `key` for `run`, freed whatever it returns.
template <typename Run>
CHIP_ERROR WithCcmKey(const Aes128KeyHandle& key, Run run) {
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    // The library counts the key in bits: 16 bytes make 128.
    int result =
        mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key.KeyBytes(), 8 * kAES_CCM128_Key_Length);
    if (result == 0) {
        result = run(&ccm);
    }
    mbedtls_ccm_free(&ccm);
    return FromMbedTls(result);
}

}  // namespace

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* ciphertext, uint8_t* tag,
                           size_t tag_length) {
    VerifyOrReturnError(CcmArgumentsValid(plaintext, plaintext_length, ciphertext, aad, aad_length,
                                          nonce, nonce_length, tag, tag_length),
                        CHIP_ERROR_INVALID_ARGUMENT);
    return WithCcmKey(key, [&](mbedtls_ccm_context* ccm) {
        return mbedtls_ccm_encrypt_and_tag(ccm, plaintext_length, nonce, nonce_length, aad,
                                           aad_length, plaintext, ciphertext, tag, tag_length);
    });
}

CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* aad,
                           size_t aad_len, const uint8_t* tag, size_t tag_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length,
                           uint8_t* plaintext) {
    VerifyOrReturnError(CcmArgumentsValid(ciphertext, ciphertext_len, plaintext, aad, aad_len,
                                          nonce, nonce_length, tag, tag_length),
                        CHIP_ERROR_INVALID_ARGUMENT);
    return WithCcmKey(key, [&](mbedtls_ccm_context* ccm) {
        // The tag is checked against the decrypted data. On a mismatch mbedTLS clears the
        // plaintext buffer and returns an error, so the caller must look at the result before
        // using the output.
        return mbedtls_ccm_auth_decrypt(ccm, ciphertext_len, nonce, nonce_length, aad, aad_len,
                                        ciphertext, plaintext, tag, tag_length);
    });
}

// ---- P-256 key pairs

P256Keypair::~P256Keypair() {
    Clear();
}

CHIP_ERROR P256Keypair::Initialize(ECPKeyTarget) {
    // The old key goes first, so a failed generation leaves the object uninitialized instead of
    // holding the previous pair.
    Clear();
    QoroP256Keypair* pair = ToKeypair(mKeypair);
    const int result = uECC_make_key(pair->public_key, pair->private_key);
    if (result != kTinyCryptSuccess) {
        LogLibraryError(result);
        Clear();
        return CHIP_ERROR_INTERNAL;
    }
    // uECC gives X and Y as 64 plain bytes, while CHIP's public key is the 65-byte uncompressed
    // form, whose first byte 0x04 marks it as such.
    mPublicKey.Bytes()[0] = 0x04;
    memcpy(mPublicKey.Bytes() + 1, pair->public_key, sizeof(pair->public_key));
    mInitialized = true;
    return CHIP_NO_ERROR;
}

// Writes the public key's 65 bytes followed by the 32 of the private key, 97 in all. Deserialize
// reads the same layout. The output holds the private key in the clear, so its owner has to
// protect it.
CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& output) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    uint8_t private_key[kP256_PrivateKey_Length];
    memcpy(private_key, ToKeypair(mKeypair)->private_key, sizeof(private_key));
    memcpy(output.Bytes(), mPublicKey.ConstBytes(), kP256_PublicKey_Length);
    memcpy(output.Bytes() + kP256_PublicKey_Length, private_key, sizeof(private_key));
    // The stack copy of the private key is wiped before the method returns.
    ClearSecretData(private_key);
    return output.SetLength(kP256_PublicKey_Length + kP256_PrivateKey_Length);
}

CHIP_ERROR P256Keypair::Deserialize(P256SerializedKeypair& input) {
    // Comes before the length check, so input of a wrong length also costs the object its former
    // key.
    Clear();
    VerifyOrReturnError(input.Length() == kP256_PublicKey_Length + kP256_PrivateKey_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    QoroP256Keypair* pair = ToKeypair(mKeypair);
    // The stored pair has no format byte, so copying starts one byte in; mPublicKey below takes
    // all 65 bytes.
    memcpy(pair->public_key, input.ConstBytes() + 1, sizeof(pair->public_key));
    memcpy(pair->private_key, input.ConstBytes() + kP256_PublicKey_Length,
           sizeof(pair->private_key));
    memcpy(mPublicKey.Bytes(), input.ConstBytes(), kP256_PublicKey_Length);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

// Wipes the pair and makes signing, derivation and serializing fail until a new key is set. The
// public key bytes are left as they were, since they are not secret.
void P256Keypair::Clear() {
    if (mInitialized) {
        ClearSecretData(mKeypair.mBytes, sizeof(mKeypair.mBytes));
        mInitialized = false;
    }
}

CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* msg, size_t msg_length,
                                       P256ECDSASignature& out_signature) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    // uECC signs a digest, not a message, which is why the hash comes first. The signature is the
    // raw pair r and s of 32 bytes each, not a DER structure.
    const int result =
        uECC_sign(ToKeypair(mKeypair)->private_key, digest, sizeof(digest), out_signature.Bytes());
    if (result != kTinyCryptSuccess) {
        LogLibraryError(result);
        return CHIP_ERROR_INTERNAL;
    }
    return out_signature.SetLength(kP256_ECDSA_Signature_Length_Raw);
}

CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                           P256ECDHDerivedSecret& out_secret) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    // Only an uncompressed point of the curve: anything else is not a peer's key.
    VerifyOrReturnError(remote_public_key.ConstBytes()[0] == 0x04, CHIP_ERROR_INTERNAL);
    // The peer's coordinates are converted to native words for the curve check alone; the
    // derivation further down takes the bytes as they came, without the leading 0x04.
    uECC_word_t remote[2 * NUM_ECC_WORDS];
    uECC_vli_bytesToNative(remote, remote_public_key.ConstBytes() + 1, NUM_ECC_BYTES);
    uECC_vli_bytesToNative(remote + NUM_ECC_WORDS,
                           remote_public_key.ConstBytes() + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES);
    // Unlike the other uECC calls, this one returns zero for a valid point. It has to come before
    // the multiplication, because a product with a point off the curve can give away parts of the
    // private key.
    VerifyOrReturnError(uECC_valid_point(remote) == 0, CHIP_ERROR_INTERNAL);
    const int result = uECC_shared_secret(remote_public_key.ConstBytes() + 1,
                                          ToKeypair(mKeypair)->private_key, out_secret.Bytes());
    if (result != kTinyCryptSuccess) {
        LogLibraryError(result);
        return CHIP_ERROR_INTERNAL;
    }
    return out_secret.SetLength(kP256_ECDH_Secret_Length);
}

// csr_length is the buffer's capacity on entry and the request's size on return, or zero on
// failure, so a caller cannot take the old capacity for a length.
CHIP_ERROR P256Keypair::NewCertificateSigningRequest(uint8_t* out_csr, size_t& csr_length) const {
    VerifyOrReturnError(out_csr != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    MutableByteSpan csr(out_csr, csr_length);
    const CHIP_ERROR error = GenerateCertificateSigningRequest(this, csr);
    csr_length = error == CHIP_NO_ERROR ? csr.size() : 0;
    if (error == CHIP_NO_ERROR) {
        LogByteSpan(ByteSpan(out_csr, csr_length));
    }
    return error;
}

CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                       const P256ECDSASignature& signature) const {
    VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    return ECDSA_validate_hash_signature(digest, sizeof(digest), signature);
}

CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                        const P256ECDSASignature& signature) const {
    // A signature that is not 64 raw bytes is an argument error; one of the right length that does
    // not verify gives CHIP_ERROR_INVALID_SIGNATURE below.
    VerifyOrReturnError(hash != nullptr && hash_length == kSHA256_Hash_Length &&
                            signature.Length() == kP256_ECDSA_Signature_Length_Raw,
                        CHIP_ERROR_INVALID_ARGUMENT);
    const int result =
        uECC_verify(mBytes + 1, hash, static_cast<unsigned>(hash_length), signature.ConstBytes());
    return result == kTinyCryptSuccess ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_SIGNATURE;
}

// ---- SPAKE2+ group operations

namespace {

QoroSpake2pContext* ToSpake2p(uint8_t* block) {
    return reinterpret_cast<QoroSpake2pContext*>(block);
}

// second = first + second for affine points. They share Z = 1, so co-Z
// addition applies; its sum comes out on Z' = X2 - X1. Equal X (the points
// equal or opposite) has no co-Z sum: refused.
CHIP_ERROR AddAffine(uECC_word_t* first, uECC_word_t* second, uECC_word_t* z) {
    // Computes X2 - X1 modulo p, which is both the test for equal X and the Z of the sum. Reduced
    // values are equal just when all words of the difference are zero, which the loop collects in
    // z_bits.
    uECC_vli_modSub(z, second, first, curve_p);
    uECC_word_t z_bits = 0;
    for (size_t i = 0; i < NUM_ECC_WORDS; ++i) {
        z_bits |= z[i];
    }
    VerifyOrReturnError(z_bits != 0, CHIP_ERROR_INTERNAL);
    XYcZ_add(first, first + NUM_ECC_WORDS, second, second + NUM_ECC_WORDS);
    // Back to affine form: x is multiplied by the inverse of Z squared and y by the inverse cubed.
    // The sum is left in second, and first is changed by the addition as well, so callers must not
    // reuse it.
    uECC_vli_modInv(z, z, curve_p);
    apply_z(second, second + NUM_ECC_WORDS, z);
    return CHIP_NO_ERROR;
}

uECC_word_t* Words(void* value) {
    return static_cast<uECC_word_t*>(value);
}

const uECC_word_t* Words(const void* value) {
    return static_cast<const uECC_word_t*>(value);
}

}  // namespace

// Points the members of the base class into the zeroed block. They have to be set before a point
// or scalar is loaded through them, and they are valid only as long as this object stays where it
// is.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::InitImpl() {
    ClearSecretData(mSpake2pContext, sizeof(mSpake2pContext));
    QoroSpake2pContext* context = ToSpake2p(mSpake2pContext);
    M = context->M;
    N = context->N;
    X = context->X;
    Y = context->Y;
    L = context->L;
    Z = context->Z;
    V = context->V;
    w0 = context->w0;
    w1 = context->w1;
    xy = context->xy;
    tempbn = context->tempbn;
    // The generator is the curve's own constant and takes no room in the block.
    G = curve_G;
    return sha256_hash_ctx.Begin();
}

void Spake2p_P256_SHA256_HKDF_HMAC::Clear() {
    // An object that was never set up, or is already cleared, has nothing to wipe, so repeated
    // calls do no harm.
    VerifyOrReturn(state != CHIP_SPAKE2P_STATE::PREINIT);
    ClearSecretData(mSpake2pContext, sizeof(mSpake2pContext));
    sha256_hash_ctx.Clear();
    ClearKeys();
    G = nullptr;
    state = CHIP_SPAKE2P_STATE::PREINIT;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Mac(const uint8_t* key, size_t key_len, const uint8_t* in,
                                              size_t in_len, MutableByteSpan& out_span) {
    VerifyOrReturnError(out_span.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    HMAC_sha hmac;
    // The MAC's size is passed, not the span's, because the span may be larger; it is then cut
    // down to the 32 bytes written.
    ReturnErrorOnFailure(
        hmac.HMAC_SHA256(key, key_len, in, in_len, out_span.data(), kSHA256_Hash_Length));
    out_span.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::MacVerify(const uint8_t* key, size_t key_len,
                                                    const uint8_t* mac, size_t mac_len,
                                                    const uint8_t* in, size_t in_len) {
    // The full 32 bytes are required. A shortened MAC is refused here and never compared by its
    // first bytes alone.
    VerifyOrReturnError(mac != nullptr && mac_len == kSHA256_Hash_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t computed[kSHA256_Hash_Length];
    MutableByteSpan computed_span(computed);
    ReturnErrorOnFailure(Mac(key, key_len, in, in_len, computed_span));
    // The compare takes the same time wherever the bytes differ, and the expected MAC is wiped
    // before the result is returned.
    const bool equal = IsBufferContentEqualConstantTime(mac, computed, sizeof(computed));
    ClearSecretData(computed);
    return equal ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// A scalar from at least 32 bytes, reduced whole modulo n: a prover's 40-byte
// w0s and w1s keep their statistical uniformity, and nothing past the input is read.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FELoad(const uint8_t* in, size_t in_len, void* fe) {
    VerifyOrReturnError(in != nullptr && in_len >= kP256_FE_Length && in_len <= 2 * NUM_ECC_BYTES,
                        CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t wide_bytes[2 * NUM_ECC_BYTES] = {};
    // The value is set against the right end because it is big-endian: 40 bytes go behind 24 zero
    // bytes of the 64, which leaves the number unchanged.
    memcpy(wide_bytes + sizeof(wide_bytes) - in_len, in, in_len);
    uECC_word_t wide[2 * NUM_ECC_WORDS];
    uECC_vli_bytesToNative(wide, wide_bytes, sizeof(wide_bytes));
    // The reduction works on a double-width number, hence twice NUM_ECC_WORDS, and yields a value
    // below the group order n.
    uECC_vli_mmod(Words(fe), wide, curve_n);
    ClearSecretData(wide_bytes);
    ClearSecretData(reinterpret_cast<uint8_t*>(wide), sizeof(wide));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEWrite(const void* fe, uint8_t* out, size_t out_len) {
    VerifyOrReturnError(out != nullptr && out_len >= kP256_FE_Length, CHIP_ERROR_INVALID_ARGUMENT);
    uECC_vli_nativeToBytes(out, kP256_FE_Length, Words(fe));
    return CHIP_NO_ERROR;
}

// Borrows key generation to get a random scalar, as a private key is already one in the range 1 to
// n - 1. The public half is thrown away, and the pair is wiped on success and failure alike.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEGenerate(void* fe) {
    QoroP256Keypair pair;
    const int result = uECC_make_key(pair.public_key, pair.private_key);
    if (result == kTinyCryptSuccess) {
        uECC_vli_bytesToNative(Words(fe), pair.private_key, NUM_ECC_BYTES);
    }
    ClearSecretData(reinterpret_cast<uint8_t*>(&pair), sizeof(pair));
    if (result != kTinyCryptSuccess) {
        LogLibraryError(result);
        return CHIP_ERROR_INTERNAL;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEMul(void* fer, const void* fe1, const void* fe2) {
    // Scalars multiply modulo the group order n. Coordinates use the field prime p instead, as in
    // AddAffine and PointInvert.
    uECC_vli_modMult(Words(fer), Words(fe1), Words(fe2), curve_n);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointLoad(const uint8_t* in, size_t in_len, void* R) {
    // Checks only length and format byte, not whether the point lies on the curve. PointIsValid
    // does that and must be called for a point that comes from the peer.
    VerifyOrReturnError(in != nullptr && in_len == kP256_Point_Length && in[0] == 0x04,
                        CHIP_ERROR_INVALID_ARGUMENT);
    uECC_vli_bytesToNative(Words(R), in + 1, NUM_ECC_BYTES);
    uECC_vli_bytesToNative(Words(R) + NUM_ECC_WORDS, in + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointWrite(const void* R, uint8_t* out, size_t out_len) {
    VerifyOrReturnError(out != nullptr && out_len >= kP256_Point_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Clears the whole buffer, so in one longer than 65 bytes the rest reads as zero.
    memset(out, 0, out_len);
    out[0] = 0x04;
    uECC_vli_nativeToBytes(out + 1, NUM_ECC_BYTES, Words(R));
    uECC_vli_nativeToBytes(out + 1 + NUM_ECC_BYTES, NUM_ECC_BYTES, Words(R) + NUM_ECC_WORDS);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointMul(void* R, const void* P1, const void* fe1) {
    const int result = EccPoint_mult_safer(Words(R), Words(P1), Words(fe1));
    if (result != kTinyCryptSuccess) {
        LogLibraryError(result);
        return CHIP_ERROR_INTERNAL;
    }
    return CHIP_NO_ERROR;
}

// Computes fe1 * P1 + fe2 * P2 in local buffers and writes R only when every step has succeeded. R
// may therefore be one of the input points, and it keeps its old value on failure.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointAddMul(void* R, const void* P1, const void* fe1,
                                                      const void* P2, const void* fe2) {
    // The products are secrets of the exchange (parts of Z and V): zeroed here.
    uECC_word_t first[2 * NUM_ECC_WORDS];
    uECC_word_t second[2 * NUM_ECC_WORDS];
    uECC_word_t z[NUM_ECC_WORDS];
    CHIP_ERROR error = PointMul(first, P1, fe1);
    if (error == CHIP_NO_ERROR) {
        error = PointMul(second, P2, fe2);
    }
    if (error == CHIP_NO_ERROR) {
        // Fails when both products have the same X, which AddAffine cannot add.
        error = AddAffine(first, second, z);
    }
    if (error == CHIP_NO_ERROR) {
        memcpy(R, second, sizeof(second));
    }
    ClearSecretData(reinterpret_cast<uint8_t*>(first), sizeof(first));
    ClearSecretData(reinterpret_cast<uint8_t*>(second), sizeof(second));
    ClearSecretData(reinterpret_cast<uint8_t*>(z), sizeof(z));
    return error;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointInvert(void* R) {
    uECC_word_t* y = Words(R) + NUM_ECC_WORDS;
    // The negative of a point has the same X and p - y as its Y. Together with PointAddMul this
    // gives subtraction. A valid point of P-256 never has y of zero, so the result stays below p.
    uECC_vli_sub(y, curve_p, y);
    return CHIP_NO_ERROR;
}

// P-256 has a cofactor of 1, so multiplying by it leaves every point as it is.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointCofactorMul(void*) {
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointIsValid(void* R) {
    return uECC_valid_point(Words(R)) == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// Computes L = w1 * G from the raw bytes of w1 and writes it as 65 bytes. L_len is the capacity on
// entry and the written size on success.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeL(uint8_t* Lout, size_t* L_len,
                                                   const uint8_t* w1in, size_t w1in_len) {
    VerifyOrReturnError(Lout != nullptr && L_len != nullptr && *L_len >= kP256_Point_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    uECC_word_t w1_scalar[NUM_ECC_WORDS];
    uECC_word_t l_point[2 * NUM_ECC_WORDS];
    CHIP_ERROR error = FELoad(w1in, w1in_len, w1_scalar);
    if (error == CHIP_NO_ERROR) {
        error = PointMul(l_point, curve_G, w1_scalar);
    }
    // The scalar is wiped before the error is looked at, so no early return can leave it on the
    // stack.
    ClearSecretData(reinterpret_cast<uint8_t*>(w1_scalar), sizeof(w1_scalar));
    ReturnErrorOnFailure(error);
    ReturnErrorOnFailure(PointWrite(l_point, Lout, kP256_Point_Length));
    *L_len = kP256_Point_Length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Hash(const uint8_t* in, size_t in_len) {
    return sha256_hash_ctx.AddData(ByteSpan(in, in_len));
}

// Closes the running hash that InitImpl began and Hash fed, so no more data can follow.
CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::HashFinalize(MutableByteSpan& out_span) {
    return sha256_hash_ctx.Finish(out_span);
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::KDF(const uint8_t* secret, size_t secret_length,
                                              const uint8_t* salt, size_t salt_length,
                                              const uint8_t* info, size_t info_length, uint8_t* out,
                                              size_t out_length) {
    HKDF_sha hkdf;
    return hkdf.HKDF_SHA256(secret, secret_length, salt, salt_length, info, info_length, out,
                            out_length);
}

}  // namespace Crypto
}  // namespace chip
