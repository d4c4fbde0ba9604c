// The stack's crypto platform layer: what the platform implements (hashes,
// MACs, key derivation, AES-CCM, P-256 keys, SPAKE2+ group operations,
// randomness) and the generic code the stack builds on it (SPAKE2+ rounds,
// DER signatures, certificate signing requests).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Crypto {

constexpr size_t kSHA256_Hash_Length = 32;
constexpr size_t CHIP_CRYPTO_HASH_LEN_BYTES = kSHA256_Hash_Length;
constexpr size_t kP256_FE_Length = 32;
// An uncompressed point: one format byte, then both coordinates, 2 * 32 + 1 = 65 bytes.
constexpr size_t kP256_Point_Length = 2 * kP256_FE_Length + 1;
constexpr size_t kP256_PublicKey_Length = kP256_Point_Length;
constexpr size_t kP256_PrivateKey_Length = kP256_FE_Length;
constexpr size_t kP256_ECDSA_Signature_Length_Raw = 2 * kP256_FE_Length;
constexpr size_t kP256_ECDH_Secret_Length = kP256_FE_Length;
// Only the raw form of 64 bytes fits. A DER signature over P-256 can take up to 72 bytes, so it
// has to go through EcdsaAsn1SignatureToRaw before it is put into a P256ECDSASignature.
constexpr size_t kMax_ECDSA_Signature_Length = kP256_ECDSA_Signature_Length_Raw;
constexpr size_t kMax_ECDH_Secret_Length = kP256_ECDH_Secret_Length;
// The kMAX sizes follow the one suite in use. Spake2p sizes its key buffers by this one, so a
// suite with a longer hash has to raise it first.
constexpr size_t kMAX_Hash_Length = kSHA256_Hash_Length;
constexpr size_t kMAX_FE_Length = kP256_FE_Length;
constexpr size_t kMAX_Point_Length = kP256_Point_Length;
constexpr size_t kAES_CCM128_Key_Length = 16;
constexpr size_t kAES_CCM128_Nonce_Length = 13;
constexpr size_t kMIN_CSR_Buffer_Size = 255;
constexpr size_t kMAX_CSR_Buffer_Size = kMIN_CSR_Buffer_Size;
// 32 + 8 = 40 bytes. The eight bytes beyond a field element are there so that reducing the derived
// number modulo the group order leaves next to no bias.
constexpr size_t kSpake2p_WS_Length = kP256_FE_Length + 8;
// A field element followed by a point: 32 + 65 = 97 bytes, the verifier length that
// OpenBasicCommissioningWindow asks for.
constexpr size_t kSpake2p_VerifierSerialized_Length = kP256_FE_Length + kP256_Point_Length;
constexpr size_t kSpake2p_Min_PBKDF_Salt_Length = 16;
constexpr size_t kSpake2p_Max_PBKDF_Salt_Length = 32;
constexpr size_t kSpake2p_Min_PBKDF_Iterations = 1000;
constexpr size_t kSpake2p_Max_PBKDF_Iterations = 100000;

// Opaque contexts the platform fills; sizes as on the chip.
constexpr size_t kMAX_Hash_SHA256_Context_Size = 120;
constexpr size_t kMAX_P256Keypair_Context_Size = 96;
constexpr size_t kMAX_Spake2p_Context_Size = 580;

// Copies out of data that is secret; zeroed when it goes.
void ClearSecretData(uint8_t* buf, size_t len);
// Takes the array by reference, so the compiler supplies its size. A pointer does not match this
// overload and needs the length spelled out.
template <size_t N>
void ClearSecretData(uint8_t (&buf)[N]) {
    ClearSecretData(buf, N);
}
// Meant for MACs and secrets: memcmp may stop at the first difference, and its timing then tells
// how many leading bytes matched.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n);

// A buffer of at most Cap bytes with its used length.
template <size_t Cap>
class CapacityBoundBuffer {
  public:
    static constexpr size_t Capacity() { return Cap; }
    // Gives access to the full capacity, whatever the used length is. Writing through it leaves
    // mLength alone, so call SetLength afterwards or Length() and Span() still describe the old
    // content.
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    operator uint8_t*() { return mBytes; }
    operator const uint8_t*() const { return mBytes; }
    size_t Length() const { return mLength; }
    CHIP_ERROR SetLength(size_t length) {
        // A length equal to Cap is allowed: with Cap 64, 64 passes and 65 fails. On failure the
        // old length stays. Success changes the length only; the bytes are neither written nor
        // cleared.
        VerifyOrReturnError(length <= Cap, CHIP_ERROR_INVALID_ARGUMENT);
        mLength = length;
        return CHIP_NO_ERROR;
    }
    // Points into this object and keeps the length of the moment, so take it after SetLength and
    // do not let it outlive the buffer.
    ByteSpan Span() const { return ByteSpan(mBytes, mLength); }

  protected:
    uint8_t mBytes[Cap] = {};
    size_t mLength = 0;
};

// The same for secrets: zeroed on destruction.
template <size_t Cap>
class SensitiveDataBuffer : public CapacityBoundBuffer<Cap> {
  public:
    SensitiveDataBuffer() = default;
    // Copying is ruled out so that a secret does not spread into further buffers; pass these by
    // reference.
    SensitiveDataBuffer(const SensitiveDataBuffer&) = delete;
    SensitiveDataBuffer& operator=(const SensitiveDataBuffer&) = delete;
    // Clears the whole capacity rather than mLength bytes, since the used length may be smaller
    // than what was once written. The this-> is required because mBytes belongs to a base class
    // that depends on Cap.
    ~SensitiveDataBuffer() { ClearSecretData(this->mBytes, Cap); }
};

class P256ECDSASignature : public CapacityBoundBuffer<kMax_ECDSA_Signature_Length> {};
// A class of its own rather than an alias, so a shared secret cannot be passed where another kind
// of buffer is expected.
class P256ECDHDerivedSecret : public SensitiveDataBuffer<kMax_ECDH_Secret_Length> {};
// Room for the public and the private key together, 65 + 32 = 97 bytes. A serialized SPAKE2+
// verifier happens to have the same length but is a different thing.
class P256SerializedKeypair
    : public SensitiveDataBuffer<kP256_PublicKey_Length + kP256_PrivateKey_Length> {};

enum class ECPKeyTarget { ECDH, ECDSA };

// A 128-bit symmetric key held for the PAL (raw bytes on this platform).
class Symmetric128BitsKeyHandle {
  public:
    Symmetric128BitsKeyHandle() = default;
    Symmetric128BitsKeyHandle(const Symmetric128BitsKeyHandle&) = delete;
    Symmetric128BitsKeyHandle& operator=(const Symmetric128BitsKeyHandle&) = delete;
    ~Symmetric128BitsKeyHandle() { ClearSecretData(mKey, sizeof(mKey)); }
    const uint8_t* KeyBytes() const { return mKey; }
    // The parameter is a reference to an array of exactly 16 bytes, so a key of another length
    // does not compile and the copy cannot run past its source.
    void SetKey(const uint8_t (&key)[kAES_CCM128_Key_Length]) { memcpy(mKey, key, sizeof(mKey)); }

  private:
    uint8_t mKey[kAES_CCM128_Key_Length] = {};
};
// AES and HMAC keys hold the same bytes but are separate types, which stops one from being passed
// for the other.
class Aes128KeyHandle : public Symmetric128BitsKeyHandle {};
class Hmac128KeyHandle : public Symmetric128BitsKeyHandle {};

class P256PublicKey {
  public:
    P256PublicKey() = default;
    explicit P256PublicKey(const uint8_t (&value)[kP256_PublicKey_Length]) {
        memcpy(mBytes, value, sizeof(mBytes));
    }
    explicit P256PublicKey(ByteSpan value) {
        // Any size but 65 ends the program instead of returning an error, so check the length
        // first when the bytes come from outside. The contents are not checked here to be a point
        // on the curve.
        VerifyOrDie(value.size() == kP256_PublicKey_Length);
        memcpy(mBytes, value.data(), sizeof(mBytes));
    }
    static constexpr size_t Length() { return kP256_PublicKey_Length; }
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    operator uint8_t*() { return mBytes; }
    operator const uint8_t*() const { return mBytes; }
    bool Matches(const P256PublicKey& other) const {
        // Public keys are not secret, so a plain memcmp will do here.
        return memcmp(mBytes, other.mBytes, sizeof(mBytes)) == 0;
    }

    CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                            const P256ECDSASignature& signature) const;
    CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                             const P256ECDSASignature& signature) const;

  private:
    uint8_t mBytes[kP256_PublicKey_Length] = {};
};

// Raw storage for the platform's own key structure. A bare byte array may sit at any address; the
// alignment of 8 lets a structure with wider members be laid over it.
struct alignas(8) P256KeypairContext {
    uint8_t mBytes[kMAX_P256Keypair_Context_Size];
};

class P256Keypair {
  public:
    P256Keypair() = default;
    P256Keypair(const P256Keypair&) = delete;
    P256Keypair& operator=(const P256Keypair&) = delete;
    ~P256Keypair();

    CHIP_ERROR Initialize(ECPKeyTarget key_target);
    CHIP_ERROR Serialize(P256SerializedKeypair& output) const;
    CHIP_ERROR Deserialize(P256SerializedKeypair& input);
    void Clear();
    CHIP_ERROR NewCertificateSigningRequest(uint8_t* out_csr, size_t& csr_length) const;
    CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length,
                              P256ECDSASignature& out_signature) const;
    CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                  P256ECDHDerivedSecret& out_secret) const;
    // Makes no check: before a key has been set this is 65 zero bytes, not a valid key. The
    // reference is good only while the key pair lives.
    const P256PublicKey& Pubkey() const { return mPublicKey; }

  protected:
    P256PublicKey mPublicKey;
    // Mutable so that const methods such as ECDSA_sign_msg can hand the context to platform code
    // that wants a writable one. A const key pair is therefore no promise that the context stays
    // untouched.
    mutable P256KeypairContext mKeypair = {};
    bool mInitialized = false;
};

// Hashing, MACs and key derivation.
CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer);

struct alignas(8) HashSHA256OpaqueContext {
    uint8_t mOpaque[kMAX_Hash_SHA256_Context_Size];
};

// The calls run Begin, AddData for each piece in order, then Finish. How the data is split does
// not matter: SHA-256 gives the same digest for one piece or for several.
class Hash_SHA256_stream {
  public:
    Hash_SHA256_stream();
    ~Hash_SHA256_stream();
    Hash_SHA256_stream(const Hash_SHA256_stream&) = delete;
    Hash_SHA256_stream& operator=(const Hash_SHA256_stream&) = delete;
    CHIP_ERROR Begin();
    CHIP_ERROR AddData(const ByteSpan data);
    // The digest of the data so far; the stream goes on.
    CHIP_ERROR GetDigest(MutableByteSpan& out_buffer);
    CHIP_ERROR Finish(MutableByteSpan& out_buffer);
    void Clear();

  private:
    HashSHA256OpaqueContext mContext;
};

class HMAC_sha {
  public:
    CHIP_ERROR HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message,
                           size_t message_length, uint8_t* out_buffer, size_t out_length);
    // Needs no key length, as the handle fixes it at 16 bytes.
    CHIP_ERROR HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message,
                           size_t message_length, uint8_t* out_buffer, size_t out_length);
};

class HKDF_sha {
  public:
    // HKDF with SHA-256 can give at most 255 * 32 = 8160 bytes. Different info values under the
    // same secret and salt give independent keys.
    CHIP_ERROR HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                           size_t salt_length, const uint8_t* info, size_t info_length,
                           uint8_t* out_buffer, size_t out_length);
};

class PBKDF2_sha256 {
  public:
    // Here key_length is the number of output bytes wanted, so output must hold that many; the
    // password's length is plen. For SPAKE2+ two values of kSpake2p_WS_Length are derived at once,
    // 2 * 40 = 80 bytes.
    CHIP_ERROR pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                             unsigned int iteration_count, uint32_t key_length, uint8_t* output);
};

// The ciphertext is as long as the plaintext and the tag goes to its own buffer. A nonce must not
// be used twice under one key: two messages would then share their key stream and the tags would
// lose their worth.
CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* ciphertext, uint8_t* tag,
                           size_t tag_length);
// Use the plaintext only after success: until the tag has matched, neither the message nor the
// additional data is known to be genuine. The additional data must be byte for byte what the
// sender passed.
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* aad,
                           size_t aad_len, const uint8_t* tag, size_t tag_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length,
                           uint8_t* plaintext);

// Check the result before using the buffer; after an error its contents cannot be taken for random
// bytes.
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length);

// A DER ECDSA signature (SEQUENCE of two INTEGERs) to raw r‖s of
// fe_length_bytes each; out_raw_sig shrinks to 2 * fe_length_bytes.
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length_bytes, const ByteSpan& asn1_sig,
                                   MutableByteSpan& out_raw_sig);

// A PKCS#10 request (empty subject, the key pair's public key, signed by it)
// into csr_span, which shrinks to its length.
CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair, MutableByteSpan& csr_span);

// SPAKE2+ (P-256, SHA-256, HKDF, HMAC) as the commissioning protocol runs it.
enum class CHIP_SPAKE2P_ROLE : uint8_t { VERIFIER = 0, PROVER = 1 };
// The values follow the order of the protocol's calls, from before Init through the start and the
// two rounds to key confirmation. Only the first is written out, so a state inserted in the middle
// shifts those after it.
enum class CHIP_SPAKE2P_STATE : uint8_t { PREINIT = 0, INIT, STARTED, R1, R2, KC };

// Splits the protocol in two: the non-virtual methods are the rounds, and the virtual ones are the
// arithmetic, hash and MAC they rest on. Field elements and points travel as void pointers because
// this class does not know the implementation's number types; passing a point where a field
// element is wanted compiles without complaint.
class Spake2p {
  public:
    Spake2p(size_t fe_size, size_t point_size, size_t hash_size);
    virtual ~Spake2p() = default;

    // Starts the transcript with the context (the hash of the PBKDF exchange).
    CHIP_ERROR Init(const uint8_t* context, size_t context_len);
    // A derived class has to call this from its own destructor. Once ~Spake2p runs, the derived
    // part is gone and its Clear can no longer be reached.
    virtual void Clear() = 0;
    // The verifier gets a point (Lin) where the prover gets the second secret number (w1in). The
    // stored verifier data is thus enough to check a prover but not to act as one directly.
    CHIP_ERROR BeginVerifier(const uint8_t* my_identity, size_t my_identity_len,
                             const uint8_t* peer_identity, size_t peer_identity_len,
                             const uint8_t* w0in, size_t w0in_len, const uint8_t* Lin,
                             size_t Lin_len);
    CHIP_ERROR BeginProver(const uint8_t* my_identity, size_t my_identity_len,
                           const uint8_t* peer_identity, size_t peer_identity_len,
                           const uint8_t* w0in, size_t w0in_len, const uint8_t* w1in,
                           size_t w1in_len);
    // The prover passes no share and gets X; the verifier passes X and gets Y.
    CHIP_ERROR ComputeRoundOne(const uint8_t* pab, size_t pab_len, uint8_t* out, size_t* out_len);
    // Takes the peer's share, gives this side's confirmation.
    CHIP_ERROR ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);
    // Checks the peer's confirmation.
    CHIP_ERROR KeyConfirm(const uint8_t* in, size_t in_len);
    // The session key Ke (half of the transcript's hash).
    CHIP_ERROR GetKeys(uint8_t* out, size_t* out_len);

    virtual CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                           MutableByteSpan& out_span) = 0;
    // Takes the received MAC and the data it covers, and reports a mismatch as an error code, so
    // the result must not be ignored.
    virtual CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac,
                                 size_t mac_len, const uint8_t* in, size_t in_len) = 0;
    virtual CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) = 0;
    virtual CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR FEGenerate(void* fe) = 0;
    virtual CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) = 0;
    virtual CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) = 0;
    virtual CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) = 0;
    // Computes R = fe1 * P1 + fe2 * P2 in one call. The SPAKE2+ shares have this form: a random
    // multiple of the generator plus a password-derived multiple of a fixed point.
    virtual CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                                   const void* fe2) = 0;
    // Works in place and negates the point, so that adding it afterwards amounts to a subtraction.
    // That is how the password-derived part is taken off the peer's share.
    virtual CHIP_ERROR PointInvert(void* R) = 0;
    // P-256 has cofactor 1, so on this curve the multiplication leaves the point as it is; the
    // step matters only for curves with a larger cofactor.
    virtual CHIP_ERROR PointCofactorMul(void* R) = 0;
    // Answers with an error code, not a bool: CHIP_NO_ERROR means valid. A peer's share needs this
    // check before it is multiplied by a secret, since the arithmetic assumes a point on the
    // curve.
    virtual CHIP_ERROR PointIsValid(void* R) = 0;
    // L = w1 G, for the commissioner's verifier.
    virtual CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in,
                                size_t w1in_len) = 0;

  protected:
    // The element pointers below are null until this has run, so no field or point operation on
    // them may come earlier.
    virtual CHIP_ERROR InitImpl() = 0;
    virtual CHIP_ERROR Hash(const uint8_t* in, size_t in_len) = 0;
    virtual CHIP_ERROR HashFinalize(MutableByteSpan& out_span) = 0;
    virtual CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                           size_t salt_length, const uint8_t* info, size_t info_length,
                           uint8_t* out, size_t out_length) = 0;

    // Aimed by InitImpl into the implementation's context.
    void* M = nullptr;
    void* N = nullptr;
    const void* G = nullptr;
    void* X = nullptr;
    void* Y = nullptr;
    void* L = nullptr;
    void* Z = nullptr;
    void* V = nullptr;
    void* w0 = nullptr;
    void* w1 = nullptr;
    void* xy = nullptr;
    void* tempbn = nullptr;

    CHIP_SPAKE2P_STATE state = CHIP_SPAKE2P_STATE::PREINIT;
    CHIP_SPAKE2P_ROLE role = CHIP_SPAKE2P_ROLE::VERIFIER;
    // Set once by the constructor's arguments, in bytes. The key buffers below have a fixed size
    // of kMAX_Hash_Length, so hash_size must not exceed it.
    size_t fe_size;
    size_t point_size;
    size_t hash_size;
    uint8_t Kcab[kMAX_Hash_Length] = {};
    // Room for one whole hash; a session key of half a hash is 32 / 2 = 16 bytes.
    uint8_t Kae[kMAX_Hash_Length] = {};

    void ClearKeys();

  private:
    CHIP_ERROR InternalHash(const uint8_t* in, size_t in_len);
    CHIP_ERROR WriteMN();
    CHIP_ERROR HashPoint(const void* point);
    CHIP_ERROR LoadPeerShare(const uint8_t* in, size_t in_len, void* share);
    CHIP_ERROR GenerateKeys();
    // Takes the identities by role, not as mine and the peer's: a prover's own identity comes
    // first, while a verifier's own comes second. Both sides must feed the transcript in the same
    // order, or their confirmations do not match.
    CHIP_ERROR Begin(CHIP_SPAKE2P_ROLE new_role, const uint8_t* prover_identity,
                     size_t prover_identity_len, const uint8_t* verifier_identity,
                     size_t verifier_identity_len, const uint8_t* w0in, size_t w0in_len);
};

class Spake2p_P256_SHA256_HKDF_HMAC : public Spake2p {
  public:
    // Fixes the base's sizes at 32, 65 and 32 bytes for field element, point and hash.
    Spake2p_P256_SHA256_HKDF_HMAC()
        : Spake2p(kP256_FE_Length, kP256_Point_Length, kSHA256_Hash_Length) {}
    // Inside a destructor the call binds to this class's Clear, not to an override further down; a
    // subclass with secrets of its own has to wipe them itself.
    ~Spake2p_P256_SHA256_HKDF_HMAC() override { Clear(); }

    void Clear() override;
    CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                   MutableByteSpan& out_span) override;
    CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len,
                         const uint8_t* in, size_t in_len) override;
    CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) override;
    CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) override;
    CHIP_ERROR FEGenerate(void* fe) override;
    CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) override;
    CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) override;
    CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) override;
    CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) override;
    CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                           const void* fe2) override;
    CHIP_ERROR PointInvert(void* R) override;
    CHIP_ERROR PointCofactorMul(void* R) override;
    CHIP_ERROR PointIsValid(void* R) override;
    CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in,
                        size_t w1in_len) override;

  protected:
    CHIP_ERROR InitImpl() override;
    CHIP_ERROR Hash(const uint8_t* in, size_t in_len) override;
    CHIP_ERROR HashFinalize(MutableByteSpan& out_span) override;
    CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                   size_t salt_length, const uint8_t* info, size_t info_length, uint8_t* out,
                   size_t out_length) override;

  private:
    // Held inside the object, not on the heap: with the hash context that makes over 580 + 120 =
    // 700 bytes, which counts when an instance is placed on a small stack.
    alignas(8) uint8_t mSpake2pContext[kMAX_Spake2p_Context_Size];
    // Cannot be copied, which makes this whole class non-copyable. That is needed, as the base's
    // pointers aim into mSpake2pContext and a copy's would still aim into the original.
    Hash_SHA256_stream sha256_hash_ctx;
};

}  // namespace Crypto
}  // namespace chip
