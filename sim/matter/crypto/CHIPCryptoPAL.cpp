// The stack's generic crypto on the platform's primitives: the SPAKE2+
// rounds, DER signatures to raw and the certificate signing request.
#include "crypto/CHIPCryptoPAL.h"

#include "lib/support/CodeUtils.h"

namespace chip {
namespace Crypto {
namespace {

// The protocol's fixed points M and N (uncompressed).
constexpr uint8_t kSpake2p_M_P256[kP256_Point_Length] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24,
    0x25, 0x79, 0xf2, 0x99, 0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf,
    0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f, 0xf3, 0x55, 0x16, 0x3e, 0x43,
    0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e, 0x5c, 0x7b, 0xe0,
    0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20,
};
constexpr uint8_t kSpake2p_N_P256[kP256_Point_Length] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f,
    0x38, 0xc3, 0x77, 0x07, 0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b,
    0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07, 0xd6, 0x0a, 0xa6, 0xbf, 0xad,
    0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6, 0x4d, 0x9b, 0xd3,
    0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7,
};

// The array also holds a terminating zero, which must stay out of the key derivation.
constexpr char kConfirmationKeysInfo[] = "ConfirmationKeys";

}  // namespace

Spake2p::Spake2p(size_t fe_size_, size_t point_size_, size_t hash_size_)
    : fe_size(fe_size_), point_size(point_size_), hash_size(hash_size_) {}

// Kcab holds both confirmation keys; Kae holds the transcript hash, whose second half is the
// shared secret.
void Spake2p::ClearKeys() {
    ClearSecretData(Kcab);
    ClearSecretData(Kae);
}

// First step of a fixed sequence: PREINIT, INIT, STARTED, R1, R2, KC. Each step checks the state
// left by the one before and moves on only after success. The context is the first transcript
// item, so both sides must pass the same bytes.
CHIP_ERROR Spake2p::Init(const uint8_t* context, size_t context_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::PREINIT, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(InitImpl());
    ReturnErrorOnFailure(PointLoad(kSpake2p_M_P256, sizeof(kSpake2p_M_P256), M));
    ReturnErrorOnFailure(PointLoad(kSpake2p_N_P256, sizeof(kSpake2p_N_P256), N));
    ReturnErrorOnFailure(InternalHash(context, context_len));
    state = CHIP_SPAKE2P_STATE::INIT;
    return CHIP_NO_ERROR;
}

// Every transcript item is its length (8 bytes, little-endian), then itself.
CHIP_ERROR Spake2p::InternalHash(const uint8_t* in, size_t in_len) {
    uint8_t length[8];
    uint64_t value = in_len;
    // A length of 300 (0x12C) becomes 2C 01 followed by six zero bytes.
    for (uint8_t& byte : length) {
        byte = static_cast<uint8_t>(value);
        value >>= 8;
    }
    ReturnErrorOnFailure(Hash(length, sizeof(length)));
    // An empty item still adds its eight zero length bytes to the transcript; a null pointer is
    // accepted only for such an item.
    if (in_len != 0) {
        VerifyOrReturnError(in != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
        ReturnErrorOnFailure(Hash(in, in_len));
    }
    return CHIP_NO_ERROR;
}

// Z and V are secrets: their encoding does not outlive the hashing.
CHIP_ERROR Spake2p::HashPoint(const void* point) {
    uint8_t encoded[kMAX_Point_Length];
    CHIP_ERROR error = PointWrite(point, encoded, point_size);
    // The error is kept rather than returned at once, so the buffer is cleared on failure too.
    if (error == CHIP_NO_ERROR) {
        error = InternalHash(encoded, point_size);
    }
    ClearSecretData(encoded);
    return error;
}

CHIP_ERROR Spake2p::WriteMN() {
    ReturnErrorOnFailure(HashPoint(M));
    return HashPoint(N);
}

// Adds the identities, then M and N, to the transcript, prover first whichever side is running.
// The state stays INIT: BeginProver or BeginVerifier sets STARTED once its own secret input is
// loaded.
CHIP_ERROR Spake2p::Begin(CHIP_SPAKE2P_ROLE new_role, const uint8_t* prover_identity,
                          size_t prover_identity_len, const uint8_t* verifier_identity,
                          size_t verifier_identity_len, const uint8_t* w0in, size_t w0in_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::INIT, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(InternalHash(prover_identity, prover_identity_len));
    ReturnErrorOnFailure(InternalHash(verifier_identity, verifier_identity_len));
    ReturnErrorOnFailure(WriteMN());
    ReturnErrorOnFailure(FELoad(w0in, w0in_len, w0));
    role = new_role;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::BeginVerifier(const uint8_t* my_identity, size_t my_identity_len,
                                  const uint8_t* peer_identity, size_t peer_identity_len,
                                  const uint8_t* w0in, size_t w0in_len, const uint8_t* Lin,
                                  size_t Lin_len) {
    // The peer is the prover here, so its identity goes first; swapping the pairs would give the
    // two sides different transcripts.
    ReturnErrorOnFailure(Begin(CHIP_SPAKE2P_ROLE::VERIFIER, peer_identity, peer_identity_len,
                               my_identity, my_identity_len, w0in, w0in_len));
    ReturnErrorOnFailure(PointLoad(Lin, Lin_len, L));
    // L is later multiplied by the secret scalar y, so it must be a point of the curve.
    ReturnErrorOnFailure(PointIsValid(L));
    state = CHIP_SPAKE2P_STATE::STARTED;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::BeginProver(const uint8_t* my_identity, size_t my_identity_len,
                                const uint8_t* peer_identity, size_t peer_identity_len,
                                const uint8_t* w0in, size_t w0in_len, const uint8_t* w1in,
                                size_t w1in_len) {
    // Own identity first, the mirror of BeginVerifier.
    ReturnErrorOnFailure(Begin(CHIP_SPAKE2P_ROLE::PROVER, my_identity, my_identity_len,
                               peer_identity, peer_identity_len, w0in, w0in_len));
    ReturnErrorOnFailure(FELoad(w1in, w1in_len, w1));
    state = CHIP_SPAKE2P_STATE::STARTED;
    return CHIP_NO_ERROR;
}

// A share from the peer is a point of the curve, or the exchange ends here.
CHIP_ERROR Spake2p::LoadPeerShare(const uint8_t* in, size_t in_len, void* share) {
    VerifyOrReturnError(in != nullptr && in_len == point_size, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(PointLoad(in, in_len, share));
    return PointIsValid(share);
}

// Makes this side's share. The prover speaks first and must pass no peer share; the verifier must
// pass the prover's. `*out_len` is the capacity on entry and the share's size on return.
CHIP_ERROR Spake2p::ComputeRoundOne(const uint8_t* pab, size_t pab_len, uint8_t* out,
                                    size_t* out_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::STARTED, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(out != nullptr && out_len != nullptr && *out_len >= point_size,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // On both sides X is the prover's share and Y the verifier's, so round two can hash them in
    // one order without looking at the role.
    void* own_share = X;
    const void* mask = M;
    if (role == CHIP_SPAKE2P_ROLE::VERIFIER) {
        ReturnErrorOnFailure(LoadPeerShare(pab, pab_len, X));
        own_share = Y;
        mask = N;
    } else {
        VerifyOrReturnError(pab == nullptr && pab_len == 0, CHIP_ERROR_INVALID_ARGUMENT);
    }
    // X = x G + w0 M (prover), Y = y G + w0 N (verifier).
    ReturnErrorOnFailure(FEGenerate(xy));
    ReturnErrorOnFailure(PointAddMul(own_share, G, xy, mask, w0));
    ReturnErrorOnFailure(PointWrite(own_share, out, point_size));
    *out_len = point_size;
    state = CHIP_SPAKE2P_STATE::R1;
    return CHIP_NO_ERROR;
}

// Takes the peer's share (the prover's input) or the prover's share again (the verifier's),
// derives Z, V and the keys, and writes this side's confirmation MAC. The capacity in `*out_len`
// must be at least hash_size.
CHIP_ERROR Spake2p::ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out,
                                    size_t* out_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::R1, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(out != nullptr && out_len != nullptr && *out_len >= hash_size,
                        CHIP_ERROR_INVALID_ARGUMENT);
    const bool prover = role == CHIP_SPAKE2P_ROLE::PROVER;
    void* peer_share = prover ? Y : X;
    void* peer_mask = prover ? N : M;
    ReturnErrorOnFailure(LoadPeerShare(in, in_len, peer_share));

    // Z = xy (peer - w0 mask); V = w1 (Y - w0 N) for the prover, y L for the
    // verifier. The mask is negated once: it was hashed in its own form.
    ReturnErrorOnFailure(PointInvert(peer_mask));
    // Multiplying out the formula lets one PointAddMul do the work: Z = xy * peer + (xy * w0) *
    // (-mask).
    ReturnErrorOnFailure(FEMul(tempbn, xy, w0));
    ReturnErrorOnFailure(PointAddMul(Z, peer_share, xy, peer_mask, tempbn));
    ReturnErrorOnFailure(PointCofactorMul(Z));
    if (prover) {
        // The same expansion with w1 in place of xy; tempbn can be reused because Z is already
        // computed.
        ReturnErrorOnFailure(FEMul(tempbn, w1, w0));
        ReturnErrorOnFailure(PointAddMul(V, peer_share, w1, peer_mask, tempbn));
    } else {
        // Both sides reach the same V: the prover's Y - w0 N is y G, times w1, and the verifier's
        // L is w1 G, times y.
        ReturnErrorOnFailure(PointMul(V, L, xy));
    }
    ReturnErrorOnFailure(PointCofactorMul(V));

    // The transcript ends with X, Y, Z, V and w0. The peer hashes the same order, and any
    // difference yields different keys, so confirmation fails.
    ReturnErrorOnFailure(HashPoint(X));
    ReturnErrorOnFailure(HashPoint(Y));
    ReturnErrorOnFailure(HashPoint(Z));
    ReturnErrorOnFailure(HashPoint(V));
    uint8_t w0_bytes[kMAX_FE_Length];
    ReturnErrorOnFailure(FEWrite(w0, w0_bytes, fe_size));
    // The result is checked only after w0_bytes is cleared, so a failed hash doesn't leave w0 on
    // the stack.
    const CHIP_ERROR hashed = InternalHash(w0_bytes, fe_size);
    ClearSecretData(w0_bytes);
    ReturnErrorOnFailure(hashed);
    // Finalizes the transcript hash, so every item must have been added before this point.
    ReturnErrorOnFailure(GenerateKeys());

    // cA = HMAC(KcA, Y) from the prover, cB = HMAC(KcB, X) from the verifier.
    const size_t half = hash_size / 2;
    uint8_t peer_share_bytes[kMAX_Point_Length];
    ReturnErrorOnFailure(PointWrite(peer_share, peer_share_bytes, point_size));
    MutableByteSpan confirmation(out, hash_size);
    ReturnErrorOnFailure(
        Mac(prover ? Kcab : Kcab + half, half, peer_share_bytes, point_size, confirmation));
    *out_len = confirmation.size();
    state = CHIP_SPAKE2P_STATE::R2;
    return CHIP_NO_ERROR;
}

// Ka ‖ Ke = Hash(TT); KcA ‖ KcB = HKDF(no salt, Ka, "ConfirmationKeys").
CHIP_ERROR Spake2p::GenerateKeys() {
    MutableByteSpan transcript_hash(Kae, hash_size);
    // Kae receives the whole hash; with a 32-byte hash, bytes 0 to 15 are Ka and bytes 16 to 31
    // are Ke.
    ReturnErrorOnFailure(HashFinalize(transcript_hash));
    const size_t half = hash_size / 2;
    // Only Ka feeds the derivation, so the confirmation keys are not derived directly from Ke. The
    // label goes in as 16 bytes, without the terminating zero.
    return KDF(Kae, half, nullptr, 0, reinterpret_cast<const uint8_t*>(kConfirmationKeysInfo),
               sizeof(kConfirmationKeysInfo) - 1, Kcab, hash_size);
}

// Checks the peer's MAC over this side's own share. On a mismatch the state stays R2, so GetKeys
// keeps refusing to hand out the secret.
CHIP_ERROR Spake2p::KeyConfirm(const uint8_t* in, size_t in_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::R2, CHIP_ERROR_INCORRECT_STATE);
    const bool prover = role == CHIP_SPAKE2P_ROLE::PROVER;
    const size_t half = hash_size / 2;
    uint8_t own_share_bytes[kMAX_Point_Length];
    ReturnErrorOnFailure(PointWrite(prover ? X : Y, own_share_bytes, point_size));
    ReturnErrorOnFailure(
        MacVerify(prover ? Kcab + half : Kcab, half, in, in_len, own_share_bytes, point_size));
    state = CHIP_SPAKE2P_STATE::KC;
    return CHIP_NO_ERROR;
}

// Copies Ke, half a hash long, and only after the peer has proved it holds the same keys.
// `*out_len` is the capacity on entry and the key's length on return.
CHIP_ERROR Spake2p::GetKeys(uint8_t* out, size_t* out_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::KC, CHIP_ERROR_INCORRECT_STATE);
    const size_t half = hash_size / 2;
    VerifyOrReturnError(out != nullptr && out_len != nullptr && *out_len >= half,
                        CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(out, Kae + half, half);
    *out_len = half;
    return CHIP_NO_ERROR;
}

namespace {

// A DER writer over a caller's buffer; overflow is remembered, not written.
class DerWriter {
  public:
    DerWriter(uint8_t* buffer, size_t capacity) : mBuffer(buffer), mCapacity(capacity) {}
    void Byte(uint8_t value) {
        if (mLength < mCapacity) {
            mBuffer[mLength] = value;
        } else {
            mOverflow = true;
        }
        ++mLength;
    }
    void Bytes(const uint8_t* data, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            Byte(data[i]);
        }
    }
    // Picks the shortest length form: 100 is written as 64, 200 as 81 C8 and 300 as 82 01 2C. The
    // length must not exceed 65535, the most the two-byte form can hold.
    void Header(uint8_t tag, size_t length) {
        Byte(tag);
        if (length < 0x80) {
            Byte(static_cast<uint8_t>(length));
        } else if (length <= 0xFF) {
            Byte(0x81);
            Byte(static_cast<uint8_t>(length));
        } else {
            Byte(0x82);
            Byte(static_cast<uint8_t>(length >> 8));
            Byte(static_cast<uint8_t>(length));
        }
    }
    // An unsigned big-endian number as an INTEGER: no leading zeros, one
    // zero byte where the top bit is set.
    void UnsignedInteger(const uint8_t* value, size_t length) {
        // Stops at the last byte, so zero is written as 02 01 00. The input must have at least one
        // byte.
        while (length > 1 && value[0] == 0) {
            ++value;
            --length;
        }
        // A set top bit would read as a negative number: 00 8F loses its leading zero, then gains
        // one back as padding, and is written as 02 02 00 8F.
        const bool pad = (value[0] & 0x80) != 0;
        Header(0x02, length + (pad ? 1 : 0));
        if (pad) {
            Byte(0);
        }
        Bytes(value, length);
    }
    size_t Length() const { return mLength; }
    bool Overflow() const { return mOverflow; }
    const uint8_t* Data() const { return mBuffer; }

  private:
    uint8_t* mBuffer;
    size_t mCapacity;
    size_t mLength = 0;
    bool mOverflow = false;
};

constexpr uint8_t kEcPublicKeyAlgorithm[] = {
    0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,  // id-ecPublicKey
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07,        // prime256v1
};
constexpr uint8_t kEcdsaWithSha256Algorithm[] = {
    0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02,
};
// Subject O=CSR: the request's subject is not used, the key is.
constexpr uint8_t kSubject[] = {
    0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x04, 0x0A, 0x0C, 0x03, 'C', 'S', 'R',
};

// CertificationRequestInfo: version 0, subject, key, no attributes.
void WriteRequestInfo(DerWriter& der, const P256PublicKey& key) {
    // Lengths come before contents in DER, so they are added up first. The 3 is the BIT STRING's
    // tag, length and unused-bits byte: 21 + 3 + 65 = 89.
    const size_t key_info_length = sizeof(kEcPublicKeyAlgorithm) + 3 + kP256_PublicKey_Length;
    // Version 3, subject 16, the key's header 2, the key 89 and empty attributes 2 make 112, or
    // 114 with the outer header. The single-byte headers counted here hold only while each length
    // stays below 128.
    const size_t body_length = 3 + sizeof(kSubject) + 2 + key_info_length + 2;
    der.Header(0x30, body_length);
    const uint8_t version[] = {0x02, 0x01, 0x00};
    der.Bytes(version, sizeof(version));
    der.Bytes(kSubject, sizeof(kSubject));
    der.Header(0x30, key_info_length);
    der.Bytes(kEcPublicKeyAlgorithm, sizeof(kEcPublicKeyAlgorithm));
    der.Header(0x03, kP256_PublicKey_Length + 1);
    // A BIT STRING starts with its number of unused bits, none here.
    der.Byte(0);
    der.Bytes(key.ConstBytes(), kP256_PublicKey_Length);
    // The attributes field is written even when empty: tag A0 with length zero.
    der.Header(0xA0, 0);
}

// Reads one DER INTEGER into `out` (fe_length bytes, right-aligned).
bool ReadInteger(const uint8_t*& cursor, const uint8_t* end, uint8_t* out, size_t fe_length) {
    if (end - cursor < 2 || cursor[0] != 0x02 || cursor[1] >= 0x80) {
        return false;
    }
    size_t length = cursor[1];
    cursor += 2;
    if (length == 0 || static_cast<size_t>(end - cursor) < length || (cursor[0] & 0x80) != 0) {
        return false;
    }
    const uint8_t* value = cursor;
    cursor += length;
    // Drops the sign padding: a 33-byte INTEGER starting with 00 becomes 32 bytes and fits a
    // 32-byte field.
    if (length > 1 && value[0] == 0) {
        ++value;
        --length;
    }
    if (length > fe_length) {
        return false;
    }
    // Shorter values are padded on the left: 02 01 05 with fe_length 32 gives 31 zero bytes and
    // then 05.
    memset(out, 0, fe_length - length);
    memcpy(out + fe_length - length, value, length);
    return true;
}

}  // namespace

// Turns a DER SEQUENCE of two INTEGERs into two fixed-width numbers side by side, and shrinks the
// output span to their size.
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length_bytes, const ByteSpan& asn1_sig,
                                   MutableByteSpan& out_raw_sig) {
    VerifyOrReturnError(fe_length_bytes > 0 && fe_length_bytes <= kMAX_FE_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_raw_sig.size() >= 2 * fe_length_bytes, CHIP_ERROR_BUFFER_TOO_SMALL);
    const uint8_t* cursor = asn1_sig.data();
    const uint8_t* end = cursor + asn1_sig.size();
    // The SEQUENCE must fill the input exactly. A short-form length is enough for 32-byte
    // elements, whose two INTEGERs take at most 70 bytes.
    VerifyOrReturnError(asn1_sig.size() >= 2 && cursor[0] == 0x30 && cursor[1] < 0x80 &&
                            cursor[1] == asn1_sig.size() - 2,
                        CHIP_ERROR_INVALID_ARGUMENT);
    cursor += 2;
    uint8_t raw[2 * kMAX_FE_Length];
    // Parsing into a local buffer leaves the caller's output unchanged on failure. The last
    // condition rejects extra bytes after the second number.
    VerifyOrReturnError(ReadInteger(cursor, end, raw, fe_length_bytes) &&
                            ReadInteger(cursor, end, raw + fe_length_bytes, fe_length_bytes) &&
                            cursor == end,
                        CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(out_raw_sig.data(), raw, 2 * fe_length_bytes);
    out_raw_sig.reduce_size(2 * fe_length_bytes);
    return CHIP_NO_ERROR;
}

// Signs the request info and wraps it with the algorithm and the signature. The signed bytes are
// copied into the request as they are, since encoding them differently would invalidate the
// signature.
CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair,
                                             MutableByteSpan& csr_span) {
    VerifyOrReturnError(keypair != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(csr_span.size() >= kMIN_CSR_Buffer_Size, CHIP_ERROR_BUFFER_TOO_SMALL);

    uint8_t info[160];
    DerWriter info_der(info, sizeof(info));
    WriteRequestInfo(info_der, keypair->Pubkey());
    VerifyOrReturnError(!info_der.Overflow(), CHIP_ERROR_INTERNAL);
    P256ECDSASignature signature;
    ReturnErrorOnFailure(keypair->ECDSA_sign_msg(info, info_der.Length(), signature));
    // The code below splits the raw signature into two halves of kP256_FE_Length bytes, so its
    // size must be exact.
    VerifyOrReturnError(signature.Length() == kP256_ECDSA_Signature_Length_Raw,
                        CHIP_ERROR_INTERNAL);

    // Worst case: each 32-byte number needs a padding byte and a 2-byte header, so 2 * 35 + 2 = 72
    // bytes.
    uint8_t signature_der_bytes[2 * (kP256_FE_Length + 3) + 2];
    DerWriter signature_der(signature_der_bytes, sizeof(signature_der_bytes));
    {
        // A dry run without a buffer finds the SEQUENCE length, which varies with leading zeros
        // and padding in the two numbers.
        DerWriter sizing(nullptr, 0);
        sizing.UnsignedInteger(signature.ConstBytes(), kP256_FE_Length);
        sizing.UnsignedInteger(signature.ConstBytes() + kP256_FE_Length, kP256_FE_Length);
        signature_der.Header(0x30, sizing.Length());
    }
    signature_der.UnsignedInteger(signature.ConstBytes(), kP256_FE_Length);
    signature_der.UnsignedInteger(signature.ConstBytes() + kP256_FE_Length, kP256_FE_Length);

    DerWriter csr(csr_span.data(), csr_span.size());
    // The 3 again covers the BIT STRING's tag, length and unused-bits byte. With the largest
    // signature the content is 114 + 12 + 3 + 72 = 201 bytes, so the header is 30 81 C9 and the
    // request takes 204 bytes.
    csr.Header(0x30,
               info_der.Length() + sizeof(kEcdsaWithSha256Algorithm) + 3 + signature_der.Length());
    csr.Bytes(info, info_der.Length());
    csr.Bytes(kEcdsaWithSha256Algorithm, sizeof(kEcdsaWithSha256Algorithm));
    csr.Header(0x03, signature_der.Length() + 1);
    csr.Byte(0);
    csr.Bytes(signature_der_bytes, signature_der.Length());
    // One check at the end covers every write, as the writers remember an overflow. On failure the
    // span keeps its size, but its buffer may hold part of a request.
    VerifyOrReturnError(!csr.Overflow() && !signature_der.Overflow(), CHIP_ERROR_BUFFER_TOO_SMALL);
    csr_span.reduce_size(csr.Length());
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
