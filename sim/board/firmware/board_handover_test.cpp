// The power cycle's handover as text, both ways.
#include "board_handover.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using firmware::Handover;

TEST(BoardHandover, ComesBackAsItWent) {
    Handover handover;
    handover.boot = 3;
    handover.intercom_listener = 5;
    handover.control_listener = 6;
    handover.control_clients = {7, 9};
    handover.access_points = 10;
    handover.air_tap = 11;
    handover.central_bonds = 12;
    handover.spent_faults = {"power-cut"};
    EXPECT_EQ(firmware::handover_decode(firmware::handover_encode(handover)), handover);
    EXPECT_EQ(firmware::handover_decode(firmware::handover_encode(Handover{})), Handover{});
}

TEST(BoardHandover, KeysOfAWorldThisImageLacksAreSkipped) {
    const std::optional<Handover> handover =
        firmware::handover_decode("boot 2\ncentral-keys 11\nintercom-listener 4\n");
    ASSERT_TRUE(handover);
    EXPECT_EQ(handover->boot, 2u);
    EXPECT_EQ(handover->intercom_listener, 4);
}

TEST(BoardHandover, TextThatIsNoHandoverIsRefused) {
    for (const char* text : {"boot 0\n", "boot\n", "boot x\n", "control-client -1\n",
                             "intercom-listener 99999999999\n", "\n"}) {
        EXPECT_FALSE(firmware::handover_decode(text)) << text;
    }
}

// The new image's side: the TAP's descriptor it inherited is named, and
// close-on-exec again, so that only the next handover keeps it.
TEST(BoardHandover, TheInheritedTapIsTakenBack) {
    int tap[2];
    ASSERT_EQ(::pipe(tap), 0);  // stands in for the TAP, inherited without close-on-exec
    const int file = ::memfd_create("test-handover", 0);
    const std::string text = "boot 2\nair-tap " + std::to_string(tap[0]) + "\n";
    ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::setenv(firmware::kHandoverVariable, std::to_string(file).c_str(), 1), 0);

    const std::optional<Handover> handover = firmware::handover_take();
    ASSERT_TRUE(handover);
    EXPECT_EQ(handover->air_tap, tap[0]);
    EXPECT_EQ(handover->access_points, -1);
    EXPECT_TRUE(::fcntl(tap[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::fcntl(file, F_GETFD), -1);  // the handover's own file is closed
    EXPECT_EQ(std::getenv(firmware::kHandoverVariable), nullptr);
    ::close(tap[0]);
    ::close(tap[1]);
}

}  // namespace
