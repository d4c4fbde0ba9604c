// The bond a simulated central keeps with a peripheral it paired with, and
// its own identity: enough to know the peripheral again behind a private
// address and to encrypt a reconnection without pairing. The stored form
// (one packed record each) carries them across a power cycle of the board.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ble_smp_pairing.h"

namespace sim::nwp::ble::smp {

struct Bond {
    PeerAddress peer_identity;    // the peripheral's identity, or the address it paired from
    std::optional<Key> peer_irk;  // resolves its private addresses
    LongTermKey peer_ltk;         // the peripheral's key: encrypts reconnections
    std::optional<LongTermKey> local_ltk;  // the key this central gave it
    uint8_t key_size = kSmpMaxKeySize;
    bool operator==(const Bond&) const = default;
    void clear();  // zeroes the keys
};

// A central's own identity: its address and the IRK its private addresses
// come from.
struct CentralIdentity {
    PeerAddress address;
    Key irk{};
    bool operator==(const CentralIdentity&) const = default;
};

// A new identity: a static random address (top bits 11, the rest neither
// all zero nor all one) and a random IRK.
CentralIdentity central_identity_make(const RandomFill& random);

// The bond an initiator's completed pairing gave, with `peer_on_link` the
// address the peripheral paired from. Nullopt unless the pairing completed
// with the peripheral's LTK.
std::optional<Bond> bond_from_pairing(const Pairing& pairing, const PeerAddress& peer_on_link);

// Whether `address`, as seen on the air, is this bond's peripheral: its
// identity, or a private address its IRK resolves.
bool bond_matches(const Bond& bond, const PeerAddress& address);
// The first bond that matches.
const Bond* bond_find(std::span<const Bond> bonds, const PeerAddress& address);

// The stored forms, little-endian.
struct __attribute__((packed)) BondRecord {
    uint8_t version;  // kBondRecordVersion
    uint8_t flags;    // kBondRecordPeerIrk, kBondRecordLocalLtk
    uint8_t key_size;
    uint8_t peer_identity_type;
    uint8_t peer_identity[6];
    uint8_t peer_irk[16];
    uint8_t peer_ltk[16];
    uint16_t peer_ediv;
    uint8_t peer_rand[8];
    uint8_t local_ltk[16];
    uint16_t local_ediv;
    uint8_t local_rand[8];
};
static_assert(sizeof(BondRecord) == 78, "the bond record is 78 bytes");

struct __attribute__((packed)) CentralIdentityRecord {
    uint8_t version;
    uint8_t address_type;
    uint8_t address[6];
    uint8_t irk[16];
};
static_assert(sizeof(CentralIdentityRecord) == 24, "the central identity record is 24 bytes");

constexpr uint8_t kBondRecordVersion = 1;
constexpr uint8_t kBondRecordPeerIrk = 0x01;
constexpr uint8_t kBondRecordLocalLtk = 0x02;

BondRecord bond_encode(const Bond& bond);
// Nullopt for a record of another version, unknown flags, a key size
// outside 7..16 or an address type other than public or random.
std::optional<Bond> bond_decode(const BondRecord& record);

CentralIdentityRecord central_identity_encode(const CentralIdentity& identity);
std::optional<CentralIdentity> central_identity_decode(const CentralIdentityRecord& record);

// A central's identity and bonds as one byte string (identity record, then
// the bond records), and back; nullopt for bytes that are not that.
std::vector<uint8_t> bonds_encode(const CentralIdentity& identity, std::span<const Bond> bonds);
struct CentralBonds {
    CentralIdentity identity;
    std::vector<Bond> bonds;
};
std::optional<CentralBonds> bonds_decode(std::span<const uint8_t> bytes);

}  // namespace sim::nwp::ble::smp
