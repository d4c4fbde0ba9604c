/*
 * Turns a completed pairing into a bond, finds the bond behind an address, and packs bonds and the
 * central's identity into fixed-size records and back. A bond from bond_from_pairing goes through
 * bonds_encode into one byte string, and bonds_decode gives back the list that bond_find can
 * search. Nothing is kept between calls. The decoders check a record's fields before they build a
 * value from it, and the byte-string functions zero their temporary records, which hold keys, once
 * used.
 */
#include "ble_bond.h"

#include <algorithm>
#include <cstring>

#include "ble_aes.h"

namespace sim::nwp::ble::smp {
namespace {

bool address_type_valid(uint8_t type) {
    return type == kAddressTypePublic || type == kAddressTypeRandom;
}

// N comes from the source array, so `to` must have room for N bytes; nothing here checks it.
template <size_t N>
void copy_out(const std::array<uint8_t, N>& from, uint8_t* to) {
    std::copy(from.begin(), from.end(), to);
}

// N cannot be deduced from a pointer, so callers name it, and `from` must have N readable bytes.
template <size_t N>
std::array<uint8_t, N> copy_in(const uint8_t* from) {
    std::array<uint8_t, N> out;
    std::copy(from, from + N, out.begin());
    return out;
}

}  // namespace

void Bond::clear() {
    // The bytes are zeroed before the resets below, since reset() only marks an optional empty and
    // would leave the key in memory. The identity address and key size stay as they were.
    if (peer_irk) {
        secure_zero(peer_irk->data(), peer_irk->size());
    }
    if (local_ltk) {
        secure_zero(&*local_ltk, sizeof(*local_ltk));
    }
    secure_zero(&peer_ltk, sizeof(peer_ltk));
    peer_irk.reset();
    local_ltk.reset();
}

CentralIdentity central_identity_make(const RandomFill& random) {
    CentralIdentity identity;
    identity.address.type = kAddressTypeRandom;
    Address& address = identity.address.address;
    // The 46 random bits may be neither all zero nor all one.
    const auto valid = [&address] {
        // address[5] is the most significant byte and is judged separately below, because its top
        // two bits are fixed.
        const bool low_zero =
            std::all_of(address.begin(), address.end() - 1, [](uint8_t b) { return b == 0; });
        const bool low_one =
            std::all_of(address.begin(), address.end() - 1, [](uint8_t b) { return b == 0xFF; });
        // With the top bits set, six zero random bits read as 0xC0 and six one bits as 0xFF.
        return !(low_zero && address[5] == 0xC0) && !(low_one && address[5] == 0xFF);
    };
    do {
        random(address.data(), address.size());
        // Must come before valid(), which compares the byte with these bits already set: a drawn
        // 0x06 becomes 0xC6.
        address[5] |= 0xC0;
    } while (!valid());
    // Redraws until key_present accepts the key, so the loop ends only if `random` eventually
    // supplies such a key.
    do {
        random(identity.irk.data(), identity.irk.size());
    } while (!key_present(identity.irk));
    return identity;
}

std::optional<Bond> bond_from_pairing(const Pairing& pairing, const PeerAddress& peer_on_link) {
    const KeySet& peer = pairing.peer_keys();
    if (!pairing.complete() || !peer.ltk) {
        return std::nullopt;
    }
    Bond bond;
    // A peripheral that sent no identity is known by its link address alone. With no IRK stored,
    // bond_matches can then only compare for equality.
    bond.peer_identity = peer.identity ? peer.identity->address : peer_on_link;
    if (peer.identity) {
        bond.peer_irk = peer.identity->irk;
    }
    bond.peer_ltk = *peer.ltk;
    // May be empty, when this side gave the peripheral no LTK.
    bond.local_ltk = pairing.local_keys().ltk;
    bond.key_size = pairing.key_size();
    return bond;
}

bool bond_matches(const Bond& bond, const PeerAddress& address) {
    if (address == bond.peer_identity) {
        return true;
    }
    // Only random addresses are tried against the IRK, and the test for a stored IRK must precede
    // the dereference in rpa_matches' argument.
    return address.type == kAddressTypeRandom && bond.peer_irk &&
           rpa_matches(*bond.peer_irk, address.address);
}

// The result points into the caller's storage and lasts only as long as that does. An empty span
// gives nullptr.
const Bond* bond_find(std::span<const Bond> bonds, const PeerAddress& address) {
    for (const Bond& bond : bonds) {
        if (bond_matches(bond, address)) {
            return &bond;
        }
    }
    return nullptr;
}

BondRecord bond_encode(const Bond& bond) {
    // Zero-initialised so that flags start clear and the fields of an absent key are stored as
    // zeros.
    BondRecord record{};
    record.version = kBondRecordVersion;
    record.key_size = bond.key_size;
    record.peer_identity_type = bond.peer_identity.type;
    copy_out(bond.peer_identity.address, record.peer_identity);
    if (bond.peer_irk) {
        // The flag, not the key bytes, tells bond_decode that the key is there.
        record.flags |= kBondRecordPeerIrk;
        copy_out(*bond.peer_irk, record.peer_irk);
    }
    copy_out(bond.peer_ltk.ltk, record.peer_ltk);
    record.peer_ediv = bond.peer_ltk.ediv;
    copy_out(bond.peer_ltk.rand, record.peer_rand);
    if (bond.local_ltk) {
        record.flags |= kBondRecordLocalLtk;
        copy_out(bond.local_ltk->ltk, record.local_ltk);
        record.local_ediv = bond.local_ltk->ediv;
        copy_out(bond.local_ltk->rand, record.local_rand);
    }
    return record;
}

std::optional<Bond> bond_decode(const BondRecord& record) {
    // Masking off the two known flags leaves any other bit set: flags 0x83 leave 0x80, and the
    // record is refused.
    if (record.version != kBondRecordVersion ||
        (record.flags & ~(kBondRecordPeerIrk | kBondRecordLocalLtk)) != 0 ||
        record.key_size < kSmpMinKeySize || record.key_size > kSmpMaxKeySize ||
        !address_type_valid(record.peer_identity_type)) {
        return std::nullopt;
    }
    Bond bond;
    bond.key_size = record.key_size;
    bond.peer_identity = {record.peer_identity_type, copy_in<6>(record.peer_identity)};
    // Without the flag the stored IRK bytes are ignored and the optional stays empty.
    if (record.flags & kBondRecordPeerIrk) {
        bond.peer_irk = copy_in<16>(record.peer_irk);
    }
    bond.peer_ltk = {copy_in<16>(record.peer_ltk), record.peer_ediv, copy_in<8>(record.peer_rand)};
    if (record.flags & kBondRecordLocalLtk) {
        bond.local_ltk = LongTermKey{copy_in<16>(record.local_ltk), record.local_ediv,
                                     copy_in<8>(record.local_rand)};
    }
    return bond;
}

CentralIdentityRecord central_identity_encode(const CentralIdentity& identity) {
    CentralIdentityRecord record{};
    // Shares its version number with the bond record, so raising the constant makes both decoders
    // refuse older data.
    record.version = kBondRecordVersion;
    record.address_type = identity.address.type;
    copy_out(identity.address.address, record.address);
    copy_out(identity.irk, record.irk);
    return record;
}

std::optional<CentralIdentity> central_identity_decode(const CentralIdentityRecord& record) {
    if (record.version != kBondRecordVersion || !address_type_valid(record.address_type)) {
        return std::nullopt;
    }
    return CentralIdentity{{record.address_type, copy_in<6>(record.address)},
                           copy_in<16>(record.irk)};
}

std::vector<uint8_t> bonds_encode(const CentralIdentity& identity, std::span<const Bond> bonds) {
    // The length alone carries the number of bonds: two give 24 + 2 * 78 = 180 bytes.
    std::vector<uint8_t> out(sizeof(CentralIdentityRecord) + bonds.size() * sizeof(BondRecord));
    CentralIdentityRecord head = central_identity_encode(identity);
    std::memcpy(out.data(), &head, sizeof(head));
    secure_zero(&head, sizeof(head));
    for (size_t i = 0; i < bonds.size(); ++i) {
        BondRecord record = bond_encode(bonds[i]);
        // Record i starts at 24 + 78 * i, so the second one is at byte 102.
        std::memcpy(out.data() + sizeof(head) + i * sizeof(record), &record, sizeof(record));
        secure_zero(&record, sizeof(record));
    }
    return out;
}

std::optional<CentralBonds> bonds_decode(std::span<const uint8_t> bytes) {
    // The minimum size is tested first because the unsigned subtraction would wrap for shorter
    // input. Exactly 24 bytes is valid and means no bonds.
    if (bytes.size() < sizeof(CentralIdentityRecord) ||
        (bytes.size() - sizeof(CentralIdentityRecord)) % sizeof(BondRecord) != 0) {
        return std::nullopt;
    }
    CentralIdentityRecord head;
    std::memcpy(&head, bytes.data(), sizeof(head));
    auto identity = central_identity_decode(head);
    // Zeroed before the result is looked at, so the key copy goes on the failure path too.
    secure_zero(&head, sizeof(head));
    if (!identity) {
        return std::nullopt;
    }
    CentralBonds out{*identity, {}};
    for (size_t at = sizeof(head); at < bytes.size(); at += sizeof(BondRecord)) {
        BondRecord record;
        std::memcpy(&record, bytes.data() + at, sizeof(record));
        auto bond = bond_decode(record);
        secure_zero(&record, sizeof(record));
        // One bad record refuses the whole string. The bonds already decoded are cleared first, as
        // destroying the vector would not zero their keys.
        if (!bond) {
            for (Bond& kept : out.bonds) {
                kept.clear();
            }
            return std::nullopt;
        }
        out.bonds.push_back(*bond);
        // push_back took a copy, so clearing this one leaves the stored bond intact.
        bond->clear();
    }
    return out;
}

}  // namespace sim::nwp::ble::smp
