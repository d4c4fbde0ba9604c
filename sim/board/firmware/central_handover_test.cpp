// The central's state across a power cycle: through its in-memory file and
// back, byte for byte.
#include "central_handover.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace handover = firmware::central_handover;

namespace {

TEST(CentralHandover, StateComesBackAsItWent) {
    // Larger than one read of the file, with every byte value.
    std::vector<uint8_t> want(1500);
    for (size_t i = 0; i < want.size(); ++i) {
        want[i] = static_cast<uint8_t>(i * 7);
    }
    for (const std::vector<uint8_t>& state : {want, std::vector<uint8_t>{}}) {
        const int fd = handover::hand_over(state);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(handover::take_back(fd), state);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
    }
}

TEST(CentralHandover, NoFileNoState) {
    EXPECT_FALSE(handover::take_back(-1));
}

}  // namespace
