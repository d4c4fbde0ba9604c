/*
 * Runs the pairing as a state machine that both roles share, with each step accepted in one state
 * and moving to the next. Features are exchanged first, then confirm values, then randoms, from
 * which the short-term key is derived. The owner must then encrypt the link and call encrypted,
 * which starts key distribution. Incoming PDUs go through receive to a handler for the current
 * state, and a protocol error ends in failed, which yields a Pairing Failed PDU. The stored
 * request and response feed the confirm values, the key size and the list of keys to expect, so
 * they must stay as exchanged.
 */
#include "ble_smp_pairing.h"

#include <algorithm>
#include <cstring>

#include "ble_aes.h"

namespace sim::nwp::ble::smp {
namespace {

// Copies the object's raw bytes, so Packed must have exactly the layout of the PDU, without
// padding.
template <typename Packed>
Pdu pdu_of(const Packed& packed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&packed);
    return Pdu(bytes, bytes + sizeof(Packed));
}

template <typename Packed>
bool parse(std::span<const uint8_t> pdu, Packed* out) {
    // The length must match exactly: shorter and longer PDUs are both refused, and out is then
    // left unchanged.
    if (pdu.size() != sizeof(Packed)) {
        return false;
    }
    std::memcpy(out, pdu.data(), sizeof(Packed));
    return true;
}

Pdu value_pdu(uint8_t code, const Key& value) {
    SmpValue packed{code, {}};
    std::copy(value.begin(), value.end(), packed.value);
    Pdu out = pdu_of(packed);
    // Wipes the stack copy, since value may be a key. The returned PDU still holds it.
    secure_zero(&packed, sizeof(packed));
    return out;
}

// The confirm value is computed over the command bytes as exchanged, so both ends must feed c1 the
// same seven bytes.
PairingCommand command_of(const SmpPairingFeatures& features) {
    PairingCommand out;
    std::memcpy(out.data(), &features, out.size());
    return out;
}

bool has_keyboard(uint8_t io_capability) {
    return io_capability == SmpIoCapabilityKeyboardOnly ||
           io_capability == SmpIoCapabilityKeyboardDisplay;
}

// Legacy pairing takes a passkey when neither end lacks IO and one of them
// has a keyboard, and MITM protection is asked for.
bool needs_passkey(const SmpPairingFeatures& request, const SmpPairingFeatures& response) {
    // A MITM request from either end is enough. Keyboard-only facing no-input-no-output still
    // yields false, because one end could not take part in a passkey entry.
    const bool mitm = ((request.auth_req | response.auth_req) & kSmpAuthMitm) != 0;
    const bool no_io = request.io_capability == SmpIoCapabilityNoInputNoOutput ||
                       response.io_capability == SmpIoCapabilityNoInputNoOutput;
    return mitm && !no_io &&
           (has_keyboard(request.io_capability) || has_keyboard(response.io_capability));
}

bool key_size_valid(uint8_t size) {
    return size >= kSmpMinKeySize && size <= kSmpMaxKeySize;
}

// An identity is a public address or a static random one (top bits 11).
bool identity_address_valid(const SmpIdentityAddress& identity) {
    // A public address has no marker bits to test, so any value passes. For a random one, a top
    // byte of 0xF0 passes and 0x70, a resolvable private address, does not.
    if (identity.address_type == kAddressTypePublic) {
        return true;
    }
    return identity.address_type == kAddressTypeRandom && (identity.address[5] & 0xC0) == 0xC0;
}

}  // namespace

// Zeroes the values before the resets, because resetting an optional marks it empty without wiping
// its storage.
void KeySet::clear() {
    if (ltk) {
        secure_zero(&*ltk, sizeof(*ltk));
    }
    if (identity) {
        secure_zero(&*identity, sizeof(*identity));
    }
    ltk.reset();
    identity.reset();
}

// The two addresses are ordered by link role, not as local and peer. Both ends must give them
// alike or their confirm values will differ.
Pairing::Pairing(PairingRole role, PeerAddress initiator, PeerAddress responder, KeySet local_keys,
                 RandomFill random)
    : role_(role),
      initiator_(initiator),
      responder_(responder),
      local_keys_(std::move(local_keys)),
      random_(std::move(random)) {}

Pairing::~Pairing() {
    local_keys_.clear();
    peer_keys_.clear();
    secure_zero(local_random_.data(), local_random_.size());
    secure_zero(peer_confirm_.data(), peer_confirm_.size());
    secure_zero(stk_.data(), stk_.size());
}

Pdu Pairing::request(const PairingOffer& offer) {
    // An empty PDU means the call came in the wrong role or state; nothing has changed then.
    if (role_ != PairingRole::Initiator || state_ != PairingState::Idle) {
        return {};
    }
    // The encryption key can always be promised because a missing LTK is made when due. The
    // identity key needs an identity supplied at construction.
    const uint8_t own = kSmpKeyEnc | (local_keys_.identity ? kSmpKeyId : 0);
    // The Secure Connections bit is masked out, as this class speaks legacy pairing. The
    // initiator's key bits are limited to what it can send, and the responder's to the two kinds
    // handled here.
    preq_ =
        SmpPairingFeatures{SmpCodePairingRequest,
                           offer.io_capability,
                           0,
                           static_cast<uint8_t>(offer.auth_req & ~kSmpAuthSecureConnections),
                           offer.max_key_size,
                           static_cast<uint8_t>(offer.initiator_keys & own),
                           static_cast<uint8_t>(offer.responder_keys & (kSmpKeyEnc | kSmpKeyId))};
    state_ = PairingState::AwaitResponse;
    return pdu_of(preq_);
}

Pdu Pairing::respond(const PairingOffer& offer) {
    if (role_ != PairingRole::Responder || state_ != PairingState::AwaitAnswer) {
        return {};
    }
    // Limits the responder's own key bits below; the initiator's depend on what it offered in its
    // request.
    const uint8_t own = kSmpKeyEnc | (local_keys_.identity ? kSmpKeyId : 0);
    // Both ends must ask for bonding. If either does not, both key fields become 0 and the
    // distribution phase has nothing to carry.
    const bool bonding = (preq_.auth_req & offer.auth_req & kSmpAuthBonding) != 0;
    pres_ = SmpPairingFeatures{
        SmpCodePairingResponse,
        offer.io_capability,
        0,
        static_cast<uint8_t>(offer.auth_req & ~kSmpAuthSecureConnections),
        offer.max_key_size,
        static_cast<uint8_t>(bonding ? preq_.initiator_key_distribution & offer.initiator_keys : 0),
        static_cast<uint8_t>(bonding ? preq_.responder_key_distribution & offer.responder_keys & own
                                     : 0)};
    uint8_t reason = 0;
    // Checked before anything is sent, so an unacceptable pairing is answered with Pairing Failed
    // in place of the response.
    if (!agreed(preq_, pres_, &reason)) {
        return failed(reason).front();
    }
    // Drawn now but first used in on_confirm, once the initiator's confirm value has arrived.
    random_(local_random_.data(), local_random_.size());
    state_ = PairingState::AwaitConfirm;
    return pdu_of(pres_);
}

std::vector<Pdu> Pairing::receive(std::span<const uint8_t> pdu) {
    // A finished pairing ignores further PDUs, so a late one cannot reopen it or change its
    // result.
    if (pdu.empty() || state_ == PairingState::Complete || state_ == PairingState::Failed) {
        return {};
    }
    // Handled ahead of the state switch because the peer may give up at any step. It gets no
    // reply, and a malformed one still ends the pairing, with an unspecified reason.
    if (pdu[0] == SmpCodePairingFailed) {
        SmpPairingFailed packed;
        state_ = PairingState::Failed;
        failure_reason_ =
            parse(pdu, &packed) ? packed.reason : uint8_t{SmpFailureUnspecifiedReason};
        return {};
    }
    // A code that does not fit the state breaks out to the failure below. AwaitAnswer and
    // AwaitEncryption wait for the owner, not the peer, so any PDU reaching the switch then fails
    // the pairing.
    switch (state_) {
        case PairingState::Idle:
            if (role_ == PairingRole::Responder && pdu[0] == SmpCodePairingRequest) {
                return on_pairing_request(pdu);
            }
            // An initiator learns of a Security Request from its owner, not here.
            return {};
        case PairingState::AwaitResponse:
            if (pdu[0] == SmpCodePairingResponse) {
                return on_pairing_response(pdu);
            }
            break;
        case PairingState::AwaitConfirm:
            if (pdu[0] == SmpCodePairingConfirm) {
                return on_confirm(pdu);
            }
            break;
        case PairingState::AwaitRandom:
            if (pdu[0] == SmpCodePairingRandom) {
                return on_random(pdu);
            }
            break;
        case PairingState::KeyDistribution:
            return on_key(pdu);
        default:
            break;
    }
    // Codes above Security Request are reported as unsupported; lower ones are known commands that
    // came at the wrong time.
    return failed(pdu[0] > SmpCodeSecurityRequest ? SmpFailureCommandNotSupported
                                                  : SmpFailureUnspecifiedReason);
}

std::vector<Pdu> Pairing::on_pairing_request(std::span<const uint8_t> pdu) {
    if (!parse(pdu, &preq_) || preq_.io_capability > SmpIoCapabilityKeyboardDisplay) {
        return failed(SmpFailureInvalidParameters);
    }
    // Tested here so that a bad size is refused at once, without involving the owner.
    if (!key_size_valid(preq_.max_key_size)) {
        return failed(SmpFailureEncryptionKeySize);
    }
    // Nothing is sent yet: the owner has to call respond to continue.
    state_ = PairingState::AwaitAnswer;
    return {};
}

std::vector<Pdu> Pairing::on_pairing_response(std::span<const uint8_t> pdu) {
    // The response may drop keys from the request but not add any. A bit set in the response and
    // clear in the request survives the mask and fails the check.
    if (!parse(pdu, &pres_) ||
        (pres_.initiator_key_distribution & ~preq_.initiator_key_distribution) != 0 ||
        (pres_.responder_key_distribution & ~preq_.responder_key_distribution) != 0) {
        return failed(SmpFailureInvalidParameters);
    }
    uint8_t reason = 0;
    if (!agreed(preq_, pres_, &reason)) {
        return failed(reason);
    }
    // The random must be filled before confirm_of runs, and pres_ must already be parsed, since
    // the confirm value covers both.
    random_(local_random_.data(), local_random_.size());
    state_ = PairingState::AwaitConfirm;
    return {value_pdu(SmpCodePairingConfirm, confirm_of(local_random_))};
}

// Each end commits before it reveals. The responder answers the initiator's confirm with its own,
// while the initiator sends its random only now that it holds the responder's confirm.
std::vector<Pdu> Pairing::on_confirm(std::span<const uint8_t> pdu) {
    SmpValue packed;
    if (!parse(pdu, &packed)) {
        return failed(SmpFailureInvalidParameters);
    }
    std::copy(std::begin(packed.value), std::end(packed.value), peer_confirm_.begin());
    state_ = PairingState::AwaitRandom;
    if (role_ == PairingRole::Responder) {
        return {value_pdu(SmpCodePairingConfirm, confirm_of(local_random_))};
    }
    return {value_pdu(SmpCodePairingRandom, local_random_)};
}

std::vector<Pdu> Pairing::on_random(std::span<const uint8_t> pdu) {
    SmpValue packed;
    if (!parse(pdu, &packed)) {
        return failed(SmpFailureInvalidParameters);
    }
    Key peer_random;
    std::copy(std::begin(packed.value), std::end(packed.value), peer_random.begin());
    // Recomputes the confirm value from the revealed random. A mismatch means that the random, the
    // commands or the addresses differ from those the peer committed to.
    if (confirm_of(peer_random) != peer_confirm_) {
        secure_zero(peer_random.data(), peer_random.size());
        return failed(SmpFailureConfirmValueFailed);
    }
    std::vector<Pdu> out;
    // s1 takes the responder's random first, so the arguments swap with the role and both ends get
    // the same key. The responder reveals its random here, after the check; the initiator has
    // already sent its own and returns nothing.
    if (role_ == PairingRole::Responder) {
        stk_ = s1(tk_, local_random_, peer_random);
        out.push_back(value_pdu(SmpCodePairingRandom, local_random_));
    } else {
        stk_ = s1(tk_, peer_random, local_random_);
    }
    // Shortened after derivation, to the size both ends computed in agreed, so the two keys still
    // match.
    key_shorten(stk_, key_size_);
    secure_zero(peer_random.data(), peer_random.size());
    state_ = PairingState::AwaitEncryption;
    return out;
}

std::vector<Pdu> Pairing::encrypted() {
    // Also makes a repeated call harmless: after the first, the state has moved on and no keys are
    // sent twice.
    if (state_ != PairingState::AwaitEncryption) {
        return {};
    }
    state_ = PairingState::KeyDistribution;
    // Must run before the tests of expected_ below, which decide whether the pairing is already
    // over.
    expect_peer_keys();
    std::vector<Pdu> out;
    // The responder distributes first, the initiator once it has them all.
    if (role_ == PairingRole::Responder) {
        queue_local_keys(out);
        if (expected_.empty()) {
            state_ = PairingState::Complete;
        }
    } else if (expected_.empty()) {
        // With nothing to wait for, the initiator sends its own keys at once and completes.
        out = finish_peer_keys();
    }
    return out;
}

std::vector<Pdu> Pairing::on_key(std::span<const uint8_t> pdu) {
    // Keys are accepted strictly in the order of expected_, so a skipped, repeated or unrequested
    // one ends the pairing.
    if (expected_.empty() || pdu[0] != expected_.front()) {
        return failed(SmpFailureUnspecifiedReason);
    }
    switch (pdu[0]) {
        case SmpCodeEncryptionInformation: {
            SmpValue packed;
            if (!parse(pdu, &packed)) {
                return failed(SmpFailureInvalidParameters);
            }
            // Creates the entry that Central Identification fills in next.
            peer_keys_.ltk.emplace();
            std::copy(std::begin(packed.value), std::end(packed.value),
                      peer_keys_.ltk->ltk.begin());
            secure_zero(&packed, sizeof(packed));
            break;
        }
        case SmpCodeCentralIdentification: {
            SmpCentralIdentification packed;
            if (!parse(pdu, &packed)) {
                return failed(SmpFailureInvalidParameters);
            }
            // The entry exists here because expect_peer_keys lists Encryption Information directly
            // before this code. The identity address below relies on the same order.
            peer_keys_.ltk->ediv = packed.ediv;
            std::copy(std::begin(packed.rand), std::end(packed.rand), peer_keys_.ltk->rand.begin());
            break;
        }
        case SmpCodeIdentityInformation: {
            SmpValue packed;
            if (!parse(pdu, &packed)) {
                return failed(SmpFailureInvalidParameters);
            }
            peer_keys_.identity.emplace();
            std::copy(std::begin(packed.value), std::end(packed.value),
                      peer_keys_.identity->irk.begin());
            secure_zero(&packed, sizeof(packed));
            break;
        }
        case SmpCodeIdentityAddressInformation: {
            SmpIdentityAddress packed;
            if (!parse(pdu, &packed) || !identity_address_valid(packed)) {
                return failed(SmpFailureInvalidParameters);
            }
            peer_keys_.identity->address.type = packed.address_type;
            std::copy(std::begin(packed.address), std::end(packed.address),
                      peer_keys_.identity->address.address.begin());
            break;
        }
        default:
            return failed(SmpFailureUnspecifiedReason);
    }
    // Removed only after the PDU was parsed and stored, so an empty list means that every expected
    // key is held.
    expected_.erase(expected_.begin());
    if (!expected_.empty()) {
        return {};
    }
    return finish_peer_keys();
}

std::vector<Pdu> Pairing::finish_peer_keys() {
    std::vector<Pdu> out;
    // The responder sent its keys in encrypted, so just the initiator has any left to send.
    if (role_ == PairingRole::Initiator) {
        queue_local_keys(out);
    }
    state_ = PairingState::Complete;
    return out;
}

Pdu Pairing::fail(uint8_t reason) {
    if (state_ == PairingState::Complete || state_ == PairingState::Failed) {
        return {};
    }
    // failed returns exactly one PDU, so front is valid.
    return failed(reason).front();
}

std::vector<Pdu> Pairing::failed(uint8_t reason) {
    state_ = PairingState::Failed;
    failure_reason_ = reason;
    // Drops the short-term key and any keys received so far, so a partly received set is not left
    // for the owner to read.
    secure_zero(stk_.data(), stk_.size());
    peer_keys_.clear();
    return {pdu_of(SmpPairingFailed{SmpCodePairingFailed, reason})};
}

// Serves both directions: with the local random it makes the value to send, with the peer's it
// checks the value received. The roles of the addresses and commands stay the same either way.
Key Pairing::confirm_of(const Key& random) const {
    return c1(tk_, random, command_of(preq_), command_of(pres_), initiator_.type,
              initiator_.address, responder_.type, responder_.address);
}

// Writes reason only when returning false, and sets key_size_ only when returning true. The order
// of the tests decides which reason is reported if several apply.
bool Pairing::agreed(const SmpPairingFeatures& request, const SmpPairingFeatures& response,
                     uint8_t* reason) {
    if (response.io_capability > SmpIoCapabilityKeyboardDisplay) {
        *reason = SmpFailureInvalidParameters;
        return false;
    }
    if (!key_size_valid(request.max_key_size) || !key_size_valid(response.max_key_size)) {
        *reason = SmpFailureEncryptionKeySize;
        return false;
    }
    if (needs_passkey(request, response)) {
        *reason = SmpFailurePairingNotSupported;
        return false;
    }
    // The smaller maximum wins: 16 against 10 gives 10.
    key_size_ = std::min(request.max_key_size, response.max_key_size);
    return true;
}

uint8_t Pairing::local_distribution() const {
    // The key bits come from the response, which holds the final agreement. Which field is the
    // local one depends on the role, and peer_distribution takes the other.
    return role_ == PairingRole::Initiator ? initiator_keys() : responder_keys();
}

uint8_t Pairing::peer_distribution() const {
    return role_ == PairingRole::Initiator ? responder_keys() : initiator_keys();
}

void Pairing::queue_local_keys(std::vector<Pdu>& out) {
    const uint8_t keys = local_distribution();
    if (keys & kSmpKeyEnc) {
        // Made only when due and kept in local_keys_, so the owner can read after pairing the key
        // that was sent.
        if (!local_keys_.ltk) {
            LongTermKey made;
            random_(made.ltk.data(), made.ltk.size());
            uint8_t ediv[2];
            random_(ediv, sizeof(ediv));
            // Bytes 0x34 and 0x12 give 0x1234.
            made.ediv = static_cast<uint16_t>(ediv[0] | (ediv[1] << 8));
            random_(made.rand.data(), made.rand.size());
            local_keys_.ltk = made;
            secure_zero(&made, sizeof(made));
        }
        // Shortened in place, so local_keys() returns the same value the peer receives. This
        // applies to a supplied LTK as well as a made one.
        key_shorten(local_keys_.ltk->ltk, key_size_);
        out.push_back(value_pdu(SmpCodeEncryptionInformation, local_keys_.ltk->ltk));
        SmpCentralIdentification identification{
            SmpCodeCentralIdentification, local_keys_.ltk->ediv, {}};
        std::copy(local_keys_.ltk->rand.begin(), local_keys_.ltk->rand.end(), identification.rand);
        out.push_back(pdu_of(identification));
    }
    if ((keys & kSmpKeyId) && local_keys_.identity) {
        out.push_back(value_pdu(SmpCodeIdentityInformation, local_keys_.identity->irk));
        SmpIdentityAddress address{
            SmpCodeIdentityAddressInformation, local_keys_.identity->address.type, {}};
        std::copy(local_keys_.identity->address.address.begin(),
                  local_keys_.identity->address.address.end(), address.address);
        out.push_back(pdu_of(address));
    }
}

// The order here must match the one in which queue_local_keys sends, since on_key accepts nothing
// else. Each agreed key bit adds two codes, so both bits give four PDUs to wait for and none gives
// an empty list.
void Pairing::expect_peer_keys() {
    expected_.clear();
    const uint8_t keys = peer_distribution();
    if (keys & kSmpKeyEnc) {
        expected_.push_back(SmpCodeEncryptionInformation);
        expected_.push_back(SmpCodeCentralIdentification);
    }
    if (keys & kSmpKeyId) {
        expected_.push_back(SmpCodeIdentityInformation);
        expected_.push_back(SmpCodeIdentityAddressInformation);
    }
}

}  // namespace sim::nwp::ble::smp
