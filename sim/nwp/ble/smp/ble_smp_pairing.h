// One legacy pairing, Just Works (TK 0), on either end of a link: the
// exchange of features, confirm values and randoms, the short-term key, and
// the distribution of keys once the link is encrypted with it. It does no
// I/O: PDUs come in through `receive` and go out as its results, so the
// processor's host (responder) and the simulated central (initiator) share it.
//
// A pairing that needs a passkey or out-of-band data, or asks for a key size
// outside 7..16, ends in Pairing Failed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ble_smp_crypto.h"
#include "ble_smp_pdu.h"

namespace sim::nwp::ble::smp {

using Pdu = std::vector<uint8_t>;
using Rand = std::array<uint8_t, 8>;

// An address with its type, as on one link or as an identity.
struct PeerAddress {
    uint8_t type = kAddressTypePublic;
    Address address{};
    bool operator==(const PeerAddress&) const = default;
};

// What Encryption Information and Central Identification carry.
struct LongTermKey {
    Key ltk{};
    uint16_t ediv = 0;
    Rand rand{};
    bool operator==(const LongTermKey&) const = default;
};

// What Identity Information and Identity Address Information carry.
struct Identity {
    Key irk{};
    PeerAddress address;
    bool operator==(const Identity&) const = default;
};

// The keys one end distributes, or has received.
struct KeySet {
    std::optional<LongTermKey> ltk;
    std::optional<Identity> identity;
    bool operator==(const KeySet&) const = default;
    void clear();  // zeroes the keys
};

// Fills `size` random bytes.
using RandomFill = std::function<void(uint8_t* data, size_t size)>;

// The features one end offers: its IO capability, AuthReq, key size and the
// keys it asks for (the initiator) or agrees to (the responder).
struct PairingOffer {
    uint8_t io_capability = SmpIoCapabilityNoInputNoOutput;
    uint8_t auth_req = kSmpAuthBonding;
    uint8_t max_key_size = kSmpMaxKeySize;
    uint8_t initiator_keys = kSmpKeyEnc | kSmpKeyId;
    uint8_t responder_keys = kSmpKeyEnc | kSmpKeyId;
};

enum class PairingRole : uint8_t { Initiator, Responder };

enum class PairingState : uint8_t {
    Idle,             // initiator before `request`, responder before a Pairing Request
    AwaitResponse,    // initiator: Pairing Request sent
    AwaitAnswer,      // responder: Pairing Request received, `respond` is next
    AwaitConfirm,     // the peer's Pairing Confirm is next
    AwaitRandom,      // the peer's Pairing Random is next
    AwaitEncryption,  // the short-term key is ready: encrypt the link, then `encrypted`
    KeyDistribution,  // the peer's keys are next
    Complete,
    Failed,
};

class Pairing {
  public:
    // `initiator` and `responder` are the two addresses of this link;
    // `local_keys` what this end distributes (an LTK missing from it is made
    // from `random` when one is due).
    Pairing(PairingRole role, PeerAddress initiator, PeerAddress responder, KeySet local_keys,
            RandomFill random);
    ~Pairing();
    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;

    // Initiator: the Pairing Request that starts it.
    Pdu request(const PairingOffer& offer);
    // Responder: the answer to the Pairing Request received, Pairing Response
    // or Pairing Failed. Only the keys it has are offered as its own.
    Pdu respond(const PairingOffer& offer);
    // A PDU from the peer; the PDUs to send back, in order.
    std::vector<Pdu> receive(std::span<const uint8_t> pdu);
    // The link is encrypted with the short-term key: the keys to send now.
    std::vector<Pdu> encrypted();
    // Ends it from this side: the Pairing Failed to send.
    Pdu fail(uint8_t reason);

    PairingRole role() const { return role_; }
    PairingState state() const { return state_; }
    bool complete() const { return state_ == PairingState::Complete; }
    uint8_t failure_reason() const { return failure_reason_; }
    // Valid from AwaitEncryption on.
    const Key& short_term_key() const { return stk_; }
    uint8_t key_size() const { return key_size_; }
    const SmpPairingFeatures& pairing_request() const { return preq_; }
    const SmpPairingFeatures& pairing_response() const { return pres_; }
    // The keys distribution agreed on, per end.
    uint8_t initiator_keys() const { return pres_.initiator_key_distribution; }
    uint8_t responder_keys() const { return pres_.responder_key_distribution; }
    const KeySet& local_keys() const { return local_keys_; }
    const KeySet& peer_keys() const { return peer_keys_; }

  private:
    std::vector<Pdu> on_pairing_response(std::span<const uint8_t> pdu);
    std::vector<Pdu> on_pairing_request(std::span<const uint8_t> pdu);
    std::vector<Pdu> on_confirm(std::span<const uint8_t> pdu);
    std::vector<Pdu> on_random(std::span<const uint8_t> pdu);
    std::vector<Pdu> on_key(std::span<const uint8_t> pdu);
    std::vector<Pdu> failed(uint8_t reason);
    Key confirm_of(const Key& random) const;
    bool agreed(const SmpPairingFeatures& request, const SmpPairingFeatures& response,
                uint8_t* reason);
    uint8_t local_distribution() const;
    uint8_t peer_distribution() const;
    void queue_local_keys(std::vector<Pdu>& out);
    void expect_peer_keys();
    std::vector<Pdu> finish_peer_keys();

    PairingRole role_;
    PeerAddress initiator_;
    PeerAddress responder_;
    KeySet local_keys_;
    KeySet peer_keys_;
    RandomFill random_;
    PairingState state_ = PairingState::Idle;
    uint8_t failure_reason_ = 0;
    SmpPairingFeatures preq_{};
    SmpPairingFeatures pres_{};
    Key tk_{};
    Key local_random_{};
    Key peer_confirm_{};
    Key stk_{};
    uint8_t key_size_ = 0;
    std::vector<uint8_t> expected_;  // codes of the peer's keys still to come, in order
};

}  // namespace sim::nwp::ble::smp
