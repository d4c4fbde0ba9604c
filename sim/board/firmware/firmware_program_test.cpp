// The `firmware` program itself: options, boot, and its exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "intercom_socket_record.h"
#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using Program = sim::testing::ChildProgram;

// Starts the built program as a child process and judges it from outside, by its output and exit
// status. The first two tests need no peer: one boots to the end of startup and interrupts, the
// other checks the help text and a refused option. The last one plays the other side of the
// intercom over a real Unix socket, answers the handshake and then stops reading, to show that
// back-pressure reaches the firmware as a held line.
TEST(FirmwareProgram, BootsToStartupCompleteAndEndsCleanlyOnCtrlC) {
    Program run({FIRMWARE_PROGRAM, "--no-peer", "--virtual-time"});
    ASSERT_TRUE(run.wait_for("Startup complete\r\n")) << run.output();
    EXPECT_THAT(run.output(), HasSubstr("[QoroHalInterrupt] \x1b[0mInit OK"));
    EXPECT_THAT(run.output(), HasSubstr("Boot mode 0"));
    EXPECT_EQ(run.interrupt(), 0);
}

// The option list is kept by hand, so an option added to usage() is checked only once it is added
// here too. --power-cut-after has its check in the flash tests.
TEST(FirmwareProgram, HelpNamesEveryOptionAndAnUnknownOneIsRefused) {
    Program help({FIRMWARE_PROGRAM, "--help"});
    EXPECT_EQ(help.exit_status(), 0);  // with all of its output read
    for (const char* option : {"--intercom", "--no-peer", "--flash", "--real-time",
                               "--virtual-time", "--log", "--control", "--help"}) {
        EXPECT_THAT(help.output(), HasSubstr(option));
    }
    Program bad({FIRMWARE_PROGRAM, "--frobnicate"});
    EXPECT_EQ(bad.exit_status(), 2);
}

// An other side that completes the handshake and then reads nothing more.
TEST(FirmwareProgram, AnOtherSideThatStopsReadingIsHeldByTheLineNotByAStalledBoard) {
    sim::testing::ScratchFolder folder("firmware-program");
    ASSERT_TRUE(folder.ok());
    const std::string socket = folder.path("intercom.sock");
    // Without --no-peer the program waits for a connection before it powers the board on, so the
    // connect below is what starts the boot.
    Program run({FIRMWARE_PROGRAM, "--intercom", socket, "--virtual-time"});
    const int fd = sim::testing::connect_unix(socket);
    ASSERT_GE(fd, 0);
    auto send_record = [fd](intercom_socket::RecordKind kind, const uint8_t* data, size_t size) {
        const std::vector<uint8_t> record =
            intercom_socket::encode_record(kind, data, static_cast<uint16_t>(size));
        // MSG_NOSIGNAL turns a program that has already gone into a failed assertion here, where
        // SIGPIPE would kill the test process.
        ASSERT_EQ(::send(fd, record.data(), record.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(record.size()));
    };
    // The peer's RTS counts as de-asserted until a level record says otherwise, so without this
    // one the firmware would find its CTS off and could not send the handshake.
    const uint8_t ready = 1;
    send_record(intercom_socket::RecordKind::LineLevel, &ready, 1);
    // Echoes the eight handshake characters, whatever they are.
    sim::testing::TextReader reader(fd);
    intercom_socket::RecordDecoder decoder;
    size_t echoed = 0;
    size_t fed = 0;
    // text() holds everything read so far and fed marks how much the decoder has had. If 6 bytes
    // arrive and then 4 more, the second pass feeds only those 4. The loop also ends when a read
    // brings nothing, and the assertion below then fails.
    while (echoed < 8 && reader.read_some(10000)) {
        decoder.feed(reinterpret_cast<const uint8_t*>(reader.text().data()) + fed,
                     reader.text().size() - fed,
                     [&](uint8_t kind, const uint8_t* data, size_t size) {
                         if (kind == static_cast<uint8_t>(intercom_socket::RecordKind::Bytes)) {
                             send_record(intercom_socket::RecordKind::Bytes, data, size);
                             echoed += size;
                         }
                     });
        fed = reader.text().size();
    }
    ASSERT_EQ(echoed, 8u);
    // Heartbeats pile up unread until the line holds the firmware's
    // transmitter, which then times out as before a real silent peer.
    EXPECT_TRUE(run.wait_for("Other side is not responding\r\n")) << run.output();
    // Status 0 shows that the board still runs and can be stopped while its line is held.
    EXPECT_EQ(run.interrupt(), 0);
    ::close(fd);
}
