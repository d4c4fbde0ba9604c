/*
 * Boots the simulated board far enough for crypto tests and decodes the key area without using the
 * firmware's own record reader. `run` parks the test body in `stored`, starts a firmware thread
 * that does the start-up steps and then the body, and advances the simulation until `done` is set.
 * `records` walks the flash model's bytes and recomputes each checksum with zlib, so a test can
 * compare it with the stored one.
 */
#include "crypto_board.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "nvm.h"
#include "nwp_flash.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_random.h"
#include "sim/testing/core_support.h"
#include "sl_mbedtls.h"
#include "sl_wifi.h"

namespace crypto_board {
namespace {

bool done = false;
std::function<void()> stored;

uint32_t le32(const uint8_t* bytes) {
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more would
    // not fit in a signed int.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

void run(std::function<void()> body, sim::Time within) {
    stored = std::move(body);
    sim::testing::boot_threads([] {
        static const sl_wifi_device_configuration_t configuration = {};
        static int wifi_token;
        qoro_record_init();
        qoro_hal_random_init();
        sl_mbedtls_init();
        // Returning here leaves `done` false, so the body is skipped and `run_to` gets no early
        // end.
        if (sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler) != SL_STATUS_OK) {
            ADD_FAILURE() << "the network processor did not start";
            return;
        }
        qoro_record_create("wifi", &wifi_token);
        nvm_on_system_start();
        stored();
        done = true;
    });
    sim::testing::run_to(done, within);
}

std::vector<uint8_t>& key_area() {
    return nwp_flash_region_bytes(NwpFlashRegionIdCommonFlash);
}

std::vector<Record> records(uint32_t start, uint32_t end) {
    std::vector<Record> found;
    const std::vector<uint8_t>& area = key_area();
    for (uint32_t at = start; at + 28 <= end;) {
        const uint8_t* h = area.data() + at;
        Record r{};
        r.offset = at - start;
        r.magic = le32(h);
        if (r.magic == 0xFFFFFFFFu) {
            break;
        }
        r.reserved = static_cast<uint16_t>(h[4] | h[5] << 8);
        r.size = static_cast<uint16_t>(h[6] | h[7] << 8);
        r.type = le32(h + 8);
        r.flags = le32(h + 12);
        r.id = le32(h + 16);
        r.reserved1 = le32(h + 20);
        r.crc32 = le32(h + 24);
        // The size decides where the next record starts, so an impossible one ends the walk. The
        // record is still returned, with empty data and `zlib_crc32` 0, for the test to see.
        if (r.size > 996 || at + 28 + r.size > end) {
            found.push_back(r);
            break;
        }
        r.data.assign(h + 28, h + 28 + r.size);
        std::vector<uint8_t> covered(h, h + 24);
        covered.insert(covered.end(), r.data.begin(), r.data.end());
        // With 4 data bytes the vector grows from 28 to 1020, the fixed length the checksum
        // covers.
        covered.resize(24 + 996, 0);
        r.zlib_crc32 = static_cast<uint32_t>(::crc32(0, covered.data(), static_cast<uInt>(covered.size())));
        found.push_back(r);
        at += 28 + r.size;
    }
    return found;
}

}  // namespace crypto_board
