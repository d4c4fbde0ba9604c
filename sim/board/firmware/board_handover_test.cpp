// The power cycle's handover as text, both ways.
#include "board_handover.h"

#include <gtest/gtest.h>

namespace {

using firmware::Handover;

TEST(BoardHandover, ComesBackAsItWent) {
    Handover handover;
    handover.boot = 3;
    handover.intercom_listener = 5;
    handover.control_listener = 6;
    handover.control_clients = {7, 9};
    handover.spent_faults = {"power-cut"};
    EXPECT_EQ(firmware::handover_decode(firmware::handover_encode(handover)), handover);
    EXPECT_EQ(firmware::handover_decode(firmware::handover_encode(Handover{})), Handover{});
}

TEST(BoardHandover, KeysOfAWorldThisImageLacksAreSkipped) {
    const std::optional<Handover> handover =
        firmware::handover_decode("boot 2\nair-tap 11\nintercom-listener 4\n");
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

}  // namespace
