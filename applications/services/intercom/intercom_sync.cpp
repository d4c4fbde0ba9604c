// The link's start-up sequence: presence on the CTS line, then the
// character handshake, within one budget from the start of the presence
// check. The port is polled here; DMA comes later.
#include <string.h>

#include "intercom_i.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"

#define TAG "IntercomSync"

namespace {

// Low samples of CTS minus high ones, floored at 0, that prove presence.
constexpr int32_t kPresenceSamples = 10;
constexpr size_t kHandshakeLength = 8;

}  // namespace

extern "C" {

uint32_t intercom_sync_get_timeout_left(uint32_t start_tick) {
    const uint32_t elapsed = qoro_get_tick() - start_tick;
    const uint32_t budget = qoro_ms_to_ticks(INTERCOM_SYNC_BUDGET_MS);
    return elapsed >= budget ? 0 : budget - elapsed;
}

bool intercom_sync_wait_for_other_side(Intercom* intercom, uint32_t start_tick) {
    int32_t sum = 0;
    for (;;) {
        if (intercom_sync_get_timeout_left(start_tick) == 0) {
            QORO_LOG_E(TAG, "No presence signal from the other side");
            return false;
        }
        // The other side asserts its RTS (our CTS) by driving it low.
        const bool high = qoro_hal_serial_get_pin_state(intercom->serial, QoroHalSerialPinCts);
        sum += high ? -1 : 1;
        if (sum >= kPresenceSamples) {
            return true;
        }
        if (sum < 0) {
            sum = 0;
        }
        qoro_delay_tick(qoro_ms_to_ticks(1));  // one tick: samples 1 ms apart
    }
}

bool intercom_sync_do_handshake(Intercom* intercom, uint32_t start_tick) {
    const char* expected = intercom_get_version_string();
    // The commit id has 8 characters; a longer one is sent as its first 8.
    qoro_check(expected != nullptr && strlen(expected) >= kHandshakeLength);
    for (size_t i = 0; i < kHandshakeLength; ++i) {
        const uint8_t character = static_cast<uint8_t>(expected[i]);
        bool matched = false;
        uint32_t left = intercom_sync_get_timeout_left(start_tick);
        if (left != 0 && qoro_hal_serial_tx(intercom->serial, &character, 1, left) == 1) {
            left = intercom_sync_get_timeout_left(start_tick);
            if (left != 0 && qoro_hal_serial_tx_wait_complete(intercom->serial, left)) {
                // Anything but the awaited character is dropped.
                while (!matched && intercom_sync_get_timeout_left(start_tick) != 0) {
                    if (qoro_hal_serial_rx_available(intercom->serial)) {
                        matched = qoro_hal_serial_rx(intercom->serial) == character;
                    }
                }
            }
        }
        if (!matched) {
            QORO_LOG_E(TAG, "Handshake failure, possible version mismatch");
            return false;
        }
    }
    return true;
}

void intercom_startup_sequence(Intercom* intercom) {
    qoro_check(intercom != nullptr);
    const uint32_t start_tick = qoro_get_tick();
    const bool synced = intercom_sync_wait_for_other_side(intercom, start_tick) &&
                        intercom_sync_do_handshake(intercom, start_tick);
    intercom_set_status(intercom, synced ? IntercomStatusOk : IntercomStatusErrorSync);
}

}  // extern "C"
