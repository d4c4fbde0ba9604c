// The central's identity and bonds across a power cycle: through their
// in-memory file and back, keys and all.
#include "central_handover.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace smp = sim::nwp::ble::smp;
namespace handover = firmware::central_handover;

namespace {

smp::CentralBonds sample() {
    smp::CentralBonds bonds;
    bonds.identity.address = {smp::kAddressTypeRandom, {1, 2, 3, 4, 5, 0xC6}};
    bonds.identity.irk.fill(0x5A);
    smp::Bond bond;
    bond.peer_identity = {smp::kAddressTypePublic, {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}};
    bond.peer_irk = smp::Key{};
    bond.peer_irk->fill(0x42);
    bond.peer_ltk.ltk.fill(0x17);
    bond.peer_ltk.ediv = 0xABCD;
    bond.peer_ltk.rand.fill(0x99);
    bonds.bonds.push_back(bond);
    return bonds;
}

TEST(CentralHandover, BondsComeBackAsTheyWent) {
    const smp::CentralBonds want = sample();
    const int fd = handover::hand_over(want);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    const std::optional<smp::CentralBonds> got = handover::take_back(fd);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->identity, want.identity);
    EXPECT_EQ(got->bonds, want.bonds);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
}

TEST(CentralHandover, ACentralWithoutBondsKeepsItsIdentity) {
    smp::CentralBonds want = sample();
    want.bonds.clear();
    const std::optional<smp::CentralBonds> got = handover::take_back(handover::hand_over(want));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->identity, want.identity);
    EXPECT_TRUE(got->bonds.empty());
}

TEST(CentralHandover, ABrokenFileIsRefused) {
    const int fd = memfd_create("broken", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "not bonds", 9), 9);
    EXPECT_FALSE(handover::take_back(fd));
    EXPECT_FALSE(handover::take_back(-1));
}

}  // namespace
