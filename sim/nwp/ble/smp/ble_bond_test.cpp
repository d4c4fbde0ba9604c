/*
 * Checks that bonds and identities survive encoding, that malformed records and byte strings are
 * refused, that lookups pick the right bond, and that identity creation and key clearing keep
 * their rules. Most cases start from sample_bond and change only the fields they are about, so a
 * failure points at those fields. Random input is scripted, which makes the expected identity
 * exact.
 */
#include "ble_bond.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ble_smp_test_support.h"

namespace sim::nwp::ble::smp {
namespace {

using test::from_msb_hex;

// Both optional keys are set, so encoding this bond sets both flags. The hex is written most
// significant byte first while the arrays hold the least significant byte first, so the address
// begins with 0xE0.
Bond sample_bond() {
    Bond bond;
    bond.peer_identity = {kAddressTypePublic, from_msb_hex<6>("00a0b0c0d0e0")};
    bond.peer_irk = from_msb_hex<16>("ec0234a357c8ad05341010a60a397d9b");
    bond.peer_ltk = {from_msb_hex<16>("00112233445566778899aabbccddeeff"), 0xBEEF,
                     from_msb_hex<8>("0102030405060708")};
    bond.local_ltk = LongTermKey{from_msb_hex<16>("ffeeddccbbaa99887766554433221100"), 0x1234,
                                 from_msb_hex<8>("1112131415161718")};
    bond.key_size = 16;
    return bond;
}

const CentralIdentity kIdentity{{kAddressTypeRandom, from_msb_hex<6>("c1c2c3c4c5c6")},
                                from_msb_hex<16>("0123456789abcdef0123456789abcdef")};

TEST(BleBond, RecordsRoundTrip) {
    // The opposite extreme to the sample: both optional keys absent and the smallest key size the
    // decoder accepts.
    Bond without_keys = sample_bond();
    without_keys.peer_irk.reset();
    without_keys.local_ltk.reset();
    without_keys.key_size = 7;
    for (const Bond& bond : {sample_bond(), without_keys}) {
        // Compares an optional with a Bond, so a refused record fails here as well as a changed
        // one.
        EXPECT_EQ(bond_decode(bond_encode(bond)), bond);
    }
    EXPECT_EQ(central_identity_decode(central_identity_encode(kIdentity)), kIdentity);
}

TEST(BleBond, RecordLayoutIsLittleEndian) {
    const BondRecord record = bond_encode(sample_bond());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    EXPECT_EQ(bytes[0], kBondRecordVersion);
    EXPECT_EQ(bytes[1], kBondRecordPeerIrk | kBondRecordLocalLtk);
    // Four single-byte fields come before the address, which puts it at offset 4.
    EXPECT_EQ(bytes[4], 0xE0);   // address byte 0 first
    // Offset 42 is the 4 leading bytes, the 6-byte address, the 16-byte IRK and the 16-byte LTK.
    EXPECT_EQ(bytes[42], 0xEF);  // EDIV 0xBEEF
    EXPECT_EQ(bytes[43], 0xBE);
}

TEST(BleBond, RecordsThatAreNotBondsAreRefused) {
    struct Case {
        const char* name;
        // Breaks one field of an otherwise valid record, so the refusal can only come from that
        // field. Captureless lambdas convert to this pointer type.
        void (*spoil)(BondRecord&);
    };
    // Key sizes 6 and 17 sit just outside the accepted 7 to 16, which pins both ends of the range.
    const Case cases[] = {
        {"version", [](BondRecord& r) { r.version = 2; }},
        {"unknown flag", [](BondRecord& r) { r.flags |= 0x80; }},
        {"key size 6", [](BondRecord& r) { r.key_size = 6; }},
        {"key size 17", [](BondRecord& r) { r.key_size = 17; }},
        {"address type 2", [](BondRecord& r) { r.peer_identity_type = 2; }},
    };
    for (const Case& c : cases) {
        BondRecord record = bond_encode(sample_bond());
        c.spoil(record);
        EXPECT_FALSE(bond_decode(record)) << c.name;
    }
    CentralIdentityRecord identity = central_identity_encode(kIdentity);
    identity.address_type = 3;
    EXPECT_FALSE(central_identity_decode(identity));
}

TEST(BleBond, ACentralsBondsTravelAsOneByteString) {
    // Differs from the first bond in address and in having no IRK, so swapped or mixed-up records
    // would show in the comparison.
    Bond second = sample_bond();
    second.peer_identity.address[0] = 0x01;
    second.peer_irk.reset();
    const std::vector<Bond> bonds = {sample_bond(), second};
    const std::vector<uint8_t> bytes = bonds_encode(kIdentity, bonds);
    EXPECT_EQ(bytes.size(), sizeof(CentralIdentityRecord) + 2 * sizeof(BondRecord));
    const auto decoded = bonds_decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->identity, kIdentity);
    EXPECT_EQ(decoded->bonds, bonds);

    // An identity with no bonds is a valid string, not a failure.
    const auto none = bonds_decode(bonds_encode(kIdentity, {}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->bonds.empty());

    // 179 bytes leave 155 after the identity, which is not a multiple of 78.
    std::vector<uint8_t> cut = bytes;
    cut.pop_back();
    EXPECT_FALSE(bonds_decode(cut));
    // Ten bytes are fewer than the identity record needs, so this exercises the minimum-size test.
    EXPECT_FALSE(bonds_decode(std::span<const uint8_t>(bytes.data(), 10)));
    std::vector<uint8_t> spoiled = bytes;
    // Byte 24 + 78 = 102. The first record still decodes, so this reaches the path that drops
    // bonds already read.
    spoiled[sizeof(CentralIdentityRecord) + sizeof(BondRecord)] = 9;  // second record's version
    EXPECT_FALSE(bonds_decode(spoiled));
}

TEST(BleBond, FindsTheBondBehindAnIdentityOrAPrivateAddress) {
    Bond second = sample_bond();
    second.peer_identity = {kAddressTypeRandom, from_msb_hex<6>("d1d2d3d4d5d6")};
    second.peer_irk = from_msb_hex<16>("000102030405060708090a0b0c0d0e0f");
    const std::vector<Bond> bonds = {sample_bond(), second};

    // Pointers are compared, so the result must be the element itself and not merely an equal
    // bond.
    EXPECT_EQ(bond_find(bonds, bonds[0].peer_identity), &bonds[0]);
    // The first bond is tried first and must not resolve this address, or the search would stop
    // there.
    EXPECT_EQ(bond_find(bonds, {kAddressTypeRandom, rpa_make(*second.peer_irk, 99)}), &bonds[1]);
    EXPECT_EQ(bond_find(bonds, {kAddressTypeRandom, from_msb_hex<6>("7081940dfbaa")}), &bonds[0]);
    // The same six bytes as a public address are someone else.
    EXPECT_EQ(bond_find(bonds, {kAddressTypePublic, from_msb_hex<6>("7081940dfbaa")}), nullptr);
    // These are the second bond's identity bytes with the other type, so equality fails, and a
    // public address is not tried against an IRK.
    EXPECT_EQ(bond_find(bonds, {kAddressTypePublic, from_msb_hex<6>("d1d2d3d4d5d6")}), nullptr);
}

TEST(BleBond, AMadeIdentityIsAStaticRandomAddressWithAnIrk) {
    // The first six bytes are all one and all zero in turn: neither is a
    // valid static address, so the identity takes the next ones.
    const std::vector<std::vector<uint8_t>> draws = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                                     {0, 0, 0, 0, 0, 0},
                                                     {1, 2, 3, 4, 5, 6},
                                                     std::vector<uint8_t>(16, 0),
                                                     std::vector<uint8_t>(16, 7)};
    size_t next = 0;
    const RandomFill scripted = [&](uint8_t* data, size_t size) {
        // The sizes tie each entry to its purpose, 6 bytes for an address and 16 for an IRK, so a
        // change in draw order fails here.
        ASSERT_EQ(draws[next].size(), size);
        std::copy(draws[next].begin(), draws[next].end(), data);
        ++next;
    };
    const CentralIdentity identity = central_identity_make(scripted);
    EXPECT_EQ(identity.address.type, kAddressTypeRandom);
    // The last byte is 6 | 0xC0 = 0xC6; the other five are as drawn.
    EXPECT_EQ(identity.address.address, (Address{1, 2, 3, 4, 5, 0xC6}));
    Key sevens;
    sevens.fill(7);
    EXPECT_EQ(identity.irk, sevens);
}

TEST(BleBond, ClearZeroesTheKeys) {
    Bond bond = sample_bond();
    bond.clear();
    EXPECT_FALSE(bond.peer_irk);
    EXPECT_FALSE(bond.local_ltk);
    // peer_ltk is not optional and so cannot be reset; its key bytes are checked instead.
    EXPECT_FALSE(key_present(bond.peer_ltk.ltk));
}

}  // namespace
}  // namespace sim::nwp::ble::smp
