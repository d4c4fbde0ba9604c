// The backup round trip of the 20 KB key area in board time: a Read, then a
// wipe and the 40 Writes that put it back, against the floor that the
// server's pacing and the line set. Prints board ms, the floor and host ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto_backup_event.h"
#include "intercom_test_harness.h"
#include "nwp_crypto.h"
#include "nwp_flash.h"
#include "peer_board.h"
#include "peer_crypto_backup.h"
#include "sim/board.h"

namespace {

// Board time, not host time, and the bound for each single wait rather than for the whole run.
constexpr sim::Time kWithin = 10 * sim::kSecond;
constexpr double kFrameMs = 1024.0 * 10.0 / 11250000.0 * 1000.0;  // one frame on the line
constexpr double kPauseMs = 10.0;
constexpr uint32_t kFrames = CRYPTO_BACKUP_AREA_SIZE / CRYPTO_BACKUP_DATA_SIZE;

double ms(sim::Time t) { return static_cast<double>(t) / static_cast<double>(sim::kMillisecond); }

int fail(const char* what) {
    std::fprintf(stderr, "backup_bench: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    const auto host_start = std::chrono::steady_clock::now();
    intercom_test::FirmwareJobs jobs;
    peer::BoardPeer other_side;
    peer::CryptoBackupChannel channel(other_side.link());
    intercom_test::boot_firmware([&jobs] { jobs.serve(); });
    other_side.link().start();
    // Both conditions matter: the channel carries the requests, and the flash has to be up before
    // its bytes are filled in below.
    if (!other_side.run_until([&] { return channel.firmware_ready() && nwp_flash_available(); },
                              kWithin)) {
        return fail("the firmware did not open its backup channel");
    }
    // A key area with something in every sector.
    std::vector<uint8_t>& area = nwp_flash_region_bytes(NwpFlashRegionIdCommonFlash);
    // The pattern repeats every 256 bytes and takes every byte value once in that span, so no
    // sector is left blank and the comparison at the end has something to find.
    for (uint32_t i = 0; i < CRYPTO_BACKUP_AREA_SIZE; ++i) {
        area[i] = static_cast<uint8_t>(i * 7);
    }
    // Only what the header walk finds leaves: make both partitions chains
    // of full-size records, so nearly every chunk is carried.
    auto chain = [&area](uint32_t at) {
        // The magic goes to offset 0 and the size to offset 6; the other header bytes keep the
        // pattern. With a 28-byte header, 996 data bytes make 1024, so the next header falls
        // exactly where the loops below put it.
        const uint32_t magic = 0x4F4E4452;
        const uint16_t size = 996;
        std::copy(reinterpret_cast<const uint8_t*>(&magic),
                  reinterpret_cast<const uint8_t*>(&magic) + 4, area.begin() + at);
        std::copy(reinterpret_cast<const uint8_t*>(&size),
                  reinterpret_cast<const uint8_t*>(&size) + 2, area.begin() + at + 6);
    };
    // The bound is one short of 0x4000, so the last record starts at 0x3800 and there are 15. The
    // kilobyte after them holds only the pattern, which does not begin with the magic and so ends
    // the chain.
    for (uint32_t at = 0; at + 1024 <= 0x3FFF; at += 1024) {
        chain(at);
    }
    // By the same bound the second partition gets three records, at 0x4000, 0x4400 and 0x4800.
    for (uint32_t at = 0x4000; at + 1024 <= 0x4FFF; at += 1024) {
        chain(at);
    }
    const sim::Time read_start = sim::Board::get().now();
    channel.request(CryptoBackupCmdRead);
    bool complete = false;
    std::string error;
    std::optional<std::vector<uint8_t>> image;
    other_side.run_until(
        [&] {
            // Each poll joins all messages received so far from the start, and the result of the
            // last poll is what remains after the wait.
            image = peer::crypto_backup_join_read(channel.messages(), &complete, &error);
            return complete;
        },
        kWithin);
    if (!image) {
        return fail("the read did not complete");
    }
    const sim::Time read_end = sim::Board::get().now();

    // Drops the messages of the Read, so that any message seen from here on is the answer to the
    // wipe.
    channel.clear();
    channel.request(CryptoBackupCmdUserDataWipe);
    if (!other_side.run_until([&] { return !channel.messages().empty(); }, kWithin)) {
        return fail("no answer to the wipe");
    }
    // Taken after the wipe has been answered, so the wait for that answer is not part of the write
    // figure.
    const sim::Time writes_start = sim::Board::get().now();
    const auto chunks = peer::crypto_backup_restore_chunks(*image);
    for (const auto& [address, bytes] : chunks) {
        // The count is taken before sending, so growth means a new answer. Each Write waits for
        // its own before the next goes out, which is why the write floor is a plain sum over the
        // chunks.
        const size_t before = channel.messages().size();
        channel.write_request(CryptoBackupCmdWrite, address, bytes.data(),
                              static_cast<uint32_t>(bytes.size()));
        if (!other_side.run_until([&] { return channel.messages().size() > before; }, kWithin) ||
            channel.messages().back().cmd != CryptoBackupCmdAsk) {
            return fail("a write was not acknowledged");
        }
    }
    const sim::Time writes_end = sim::Board::get().now();
    // Reads the flash bytes directly instead of asking for a second backup, so timings are printed
    // only for a restore that really brought the image back.
    if (!std::equal(image->begin(), image->end(), area.begin())) {
        return fail("the area did not come back");
    }

    const double read_ms = ms(sim::nwp::crypto::cost(sim::nwp::crypto::Operation::FlashRead));
    const double program_ms = 2.0;  // two started 256-byte programs, whole ticks
    // One request frame and a pause, then a frame, a pause and a flash read per chunk. With 40
    // chunks the line and the pauses alone come to 41 x 10.91, about 447 ms.
    const double read_floor = kFrameMs + kPauseMs + kFrames * (kFrameMs + kPauseMs + read_ms);
    // One frame out and one acknowledgement back, 1.82 ms, plus 2 ms of programming and one flash
    // read.
    const double write_floor = 2 * kFrameMs + program_ms + read_ms;
    const double writes_floor = static_cast<double>(chunks.size()) * write_floor;
    const double host_ms = std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - host_start)
                               .count();
    // The percentage is the excess over the floor: 110 ms against a floor of 100 prints +10.0 %.
    std::printf("backup read:   %8.2f board ms, floor %8.2f (%+.1f %%)\n", ms(read_end - read_start),
                read_floor, 100.0 * (ms(read_end - read_start) / read_floor - 1.0));
    std::printf("backup writes: %8.2f board ms for %zu, floor %8.2f (%+.1f %%)\n",
                ms(writes_end - writes_start), chunks.size(), writes_floor,
                100.0 * (ms(writes_end - writes_start) / writes_floor - 1.0));
    // Counted from the top of main, so it includes booting the firmware and preparing the area.
    std::printf("host:          %8.2f ms\n", host_ms);
    return 0;
}
