// The bond across a restart on one flash file: a central pairs in one boot;
// in the next, Enable answers Connectable ([4]) and advertises bonded. Each
// boot is a child process of its own; neither log holds a key.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "intercom_test_harness.h"
#include "nwp_ble_central.h"
#include "peer_ble.h"
#include "peer_board.h"
#include "sim/board.h"
#include "sim/testing/child_program.h"
#include "sim/testing/flash_child.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Each wait gets this limit anew, so a boot with several waits may take longer in total.
constexpr sim::Time kWithin = 5 * sim::kSecond;

// `format` prints one byte into at most three characters, as `cell` holds those plus the
// terminator: 0x0A gives "0A" with "%02X" and "0a " with "%02x ".
std::string hex(const uint8_t* bytes, size_t size, const char* format) {
    std::string text;
    char cell[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(cell, sizeof(cell), format, bytes[i]);
        text += cell;
    }
    return text;
}

// The ways a key could be printed: contiguous hex either case, or spaced.
std::vector<std::string> key_texts(const sim::nwp::ble::Key& key) {
    return {hex(key.data(), key.size(), "%02X"), hex(key.data(), key.size(), "%02x"),
            hex(key.data(), key.size(), "%02X "), hex(key.data(), key.size(), "%02x ")};
}

// Searches the log of the calling process only, so each boot has to run the check for itself.
bool log_holds_any(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        if (intercom_test::log().find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// One boot: the link up, Init, the six services, Enable; its answer's status byte.
struct Boot {
    // Declared before `ble`, which is built on its link, so the channel is destroyed first.
    peer::BoardPeer other_side;
    std::unique_ptr<peer::BleChannel> ble;

    bool run_until(const std::function<bool()>& done) {
        return sim::Board::get().run_until(done, kWithin);
    }
    // Returns the status byte of the Enable answer, or -1 when the link, a reply or its one-byte
    // payload is missing. Init, the service packs and Enable go out in one go; the replies are
    // awaited afterwards.
    int enable() {
        ble = std::make_unique<peer::BleChannel>(other_side.link());
        intercom_test::boot_firmware([] { intercom_test::watch_status(); });
        other_side.link().start();
        if (!intercom_test::run_until_status(IntercomStatusOk, kWithin) ||
            !run_until([&] { return ble->firmware_ready(); })) {
            return -1;
        }
        const uint32_t init = ble->command(BleCommandInit);
        for (uint8_t s = 0; s < BLE_SERVICE_COUNT; ++s) {
            ble->init_service(s, peer::ble_default_values(s));
        }
        const uint32_t enable = ble->command(BleCommandEnable);
        if (!run_until([&] {
                return ble->reply(BleCommandInit, init) && ble->reply(BleCommandEnable, enable);
            })) {
            return -1;
        }
        const peer::BleSystemReply* reply = ble->reply(BleCommandEnable, enable);
        return reply->header.result && reply->data.size() == 1 ? reply->data[0] : -1;
    }
};

// The boot bodies take no arguments, so the test hands them the path through this global before
// starting a child.
std::string keys_path;

// Each failing stage has an exit code of its own: 10 for Enable, 11 for pairing, 12 for a key in
// the log.
int pair_and_keep_the_keys() {
    Boot boot;
    if (boot.enable() != BleServiceStatusAdvertising) {
        return 10;
    }
    sim::nwp::ble::Central central;
    // The chain stops at the first step that fails, and `bond()` is read below only after it was
    // found present.
    if (!central.scan() || !central.connect() ||
        !boot.run_until([&] { return central.connected(); }) || !central.pair() ||
        !boot.run_until([&] { return boot.ble->status_reports().size() == 1; }) ||
        !central.bond()) {
        return 11;
    }
    std::vector<std::string> texts;
    for (const auto& key :
         {central.bond()->ltk, central.bond()->own_irk, central.bond()->peer_irk}) {
        for (const std::string& text : key_texts(key)) {
            texts.push_back(text);
        }
    }
    // The second boot shares no memory with this one, so the texts travel by file: three keys in
    // four forms make 12 lines.
    std::ofstream out(keys_path);
    for (const std::string& text : texts) {
        out << text << "\n";
    }
    return log_holds_any(texts) ? 12 : 0;
}

// The Enable status is judged last, with code 24, so the checks on advertising and the log report
// first.
int enable_bonded() {
    Boot boot;
    const int status = boot.enable();
    std::ifstream in(keys_path);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
        texts.push_back(line);
    }
    // With no texts the log search would find nothing and pass without having tested anything.
    if (texts.empty()) {
        return 20;
    }
    // Centrals are numbered per process: this one needs an identity of its own.
    sim::nwp::ble::CentralOptions options;
    options.identity = sim::nwp::ble::Address{0x01, 0x02, 0x03, 0x04, 0x05, 0xC6};
    sim::nwp::ble::Central stranger(options);
    auto report = stranger.scan();
    if (!report || report->resolved_identity || !stranger.connect()) {
        return 21;
    }
    // The condition stays false, so this lets the full 500 ms of simulated time pass, in which the
    // firmware has to drop the stranger.
    sim::Board::get().run_until([] { return false; }, 500 * sim::kMillisecond);
    if (stranger.connected()) {
        return 22;
    }
    if (log_holds_any(texts)) {
        return 23;
    }
    return status == BleServiceStatusConnectable ? 0 : 24;
}

// Both boots use the same flash file, the only carrier of the bond between them. The second boot
// needs the key file of the first, so a failure there ends the test.
TEST(BleRestart, TheBondOutlivesARestartAndNoKeyIsLogged) {
    sim::testing::ScratchFolder folder("ble_restart");
    ASSERT_TRUE(folder.ok());
    const std::string flash = folder.path("flash.bin");
    keys_path = folder.path("keys.txt");
    ASSERT_EQ(sim::testing::boot_in_child(flash, pair_and_keep_the_keys), 0);
    ASSERT_EQ(sim::testing::boot_in_child(flash, enable_bonded), 0);
}

}  // namespace
