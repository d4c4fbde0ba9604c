// SignMessage back to back through channel 7 in board time: the firmware's
// `main` on the board, a stored device key, the peer asking for the next
// signature as soon as the last one arrived. Reports signatures per board
// second against the floor 1 / (2 x 0.910 ms of frames + the modelled
// key-store read and signing), and host microseconds per signature.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "applications.h"
#include "intercom_test_harness.h"
#include "network.h"
#include "nwp_crypto.h"
#include "peer_board.h"
#include "peer_tls.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_crypto_storage.h"
#include "sim/board.h"

namespace {

// Each signature is a full request and response, so this is also the number of round trips timed.
constexpr size_t kSignatures = 300;
constexpr double kFrameMs = 0.910;  // one 1024-byte frame on the line
constexpr int kKeyStoreReads = 2;   // the record's header, then its data

// Finds the hook by comparing callback addresses in the start-up table. `main` calls the hook
// itself when this returns false, so builds with and without the table entry both start the
// network from one call site.
bool table_has_network_hook() {
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == network_on_system_start) {
            return true;
        }
    }
    return false;
}

// Prints the firmware's log with the reason, then ends the process with status 1, so callers need
// no path for carrying on after a failure.
void fail(const char* what) {
    std::fprintf(stderr, "tls_bench: %s\n%s\n", what, intercom_test::log().c_str());
    std::exit(1);
}

}  // namespace

int main() {
    // The channel is built on this peer's link, so the peer is declared first and, on return from
    // `main`, destroyed after it.
    peer::BoardPeer other_side;
    peer::TlsCryptoChannel tls(other_side.link());
    intercom_test::FirmwareJobs jobs;
    intercom_test::boot_firmware([&jobs] {
        intercom_test::watch_status();
        if (!table_has_network_hook()) {
            network_on_system_start();
        }
        // Serves the closures that `main` hands over with `jobs.run`, so the key-store calls below
        // run on the firmware's side and not in the host's `main`.
        jobs.serve();
    });
    other_side.link().start();
    // The two waits run in order, each with its own 3 s of board time: first the status must be
    // reported Ok, then the TLS channel must be ready. If the first fails, the second is not
    // tried.
    if (!intercom_test::run_until_status(IntercomStatusOk, 3 * sim::kSecond) ||
        !sim::Board::get().run_until([&] { return tls.firmware_ready(); }, 3 * sim::kSecond)) {
        fail("the link did not come up");
    }
    // Starts as a failure, so a job that ends before the storage write cannot pass for a stored
    // key.
    QoroHalCryptoStatus stored = QoroHalCryptoStatusFail;
    const bool ran = jobs.run(
        [&] {
            qoro_record_open("wifi");  // the processor runs
            QoroHalCryptoKey* key = nullptr;
            const std::vector<uint8_t> scalar(32, 0x37);
            qoro_hal_crypto_key_init_raw(&key, QoroHalCryptoKeyTypeEcdsaPriv256, scalar.data(),
                                         scalar.size());
            // The storage write is given the wrapped key, not the raw one, so the job holds two
            // key objects and frees both whatever the write returned.
            QoroHalCryptoKey* wrapped = nullptr;
            qoro_hal_crypto_wrap_key(key, &wrapped);
            stored = qoro_hal_crypto_storage_write_ex(wrapped, QoroHalCryptoPartitionMain, 0x11,
                                                      nullptr);
            qoro_hal_crypto_key_free(wrapped);
            qoro_hal_crypto_key_free(key);
        },
        30 * sim::kSecond);
    if (!ran || stored != QoroHalCryptoStatusOk) {
        fail("the device key was not stored");
    }

    const std::vector<uint8_t> message(800, 0x5A);
    // Both clocks start here, after boot and key storage, so neither rate includes the set-up.
    const sim::Time board_start = sim::Board::get().now();
    const auto host_start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kSignatures; ++i) {
        tls.request_signature(TlsCryptoKeyIdDevice, message);
        // Responses pile up in one list, so request i is answered once the list holds more than i
        // entries: the first waits for size 1, the last for size 300. The next request goes out
        // only after that, which keeps a single one outstanding.
        if (!sim::Board::get().run_until([&] { return tls.responses().size() > i; },
                                         sim::kSecond) ||
            tls.responses()[i].status != TlsCryptoStatusOk) {
            fail("a signature did not come");
        }
    }
    const double host_us = std::chrono::duration<double, std::micro>(
                               std::chrono::steady_clock::now() - host_start)
                               .count();
    // The cast comes before the division, so fractions of a board second are kept.
    const double board_s =
        static_cast<double>(sim::Board::get().now() - board_start) / sim::kSecond;

    namespace crypto = sim::nwp::crypto;
    // Time for one signature in milliseconds: 2 x 0.910 = 1.820 for the frames, plus two flash
    // reads and one signing at the simulator's own costs. A changed cost in the model therefore
    // moves the reference along with the measured rate.
    const double modelled_ms =
        2 * kFrameMs +
        kKeyStoreReads * static_cast<double>(crypto::cost(crypto::Operation::FlashRead)) /
            sim::kMillisecond +
        static_cast<double>(crypto::cost(crypto::Operation::EcdsaSign)) / sim::kMillisecond;
    // Milliseconds per signature to signatures per second: 4 ms, for instance, would give 250. A
    // result of 100 % means that the board spent no time beyond the model.
    const double floor = 1000.0 / modelled_ms;
    const double rate = kSignatures / board_s;
    std::printf("tls_bench: %zu SignMessage requests of 800 bytes, one after another\n",
                kSignatures);
    std::printf("  board: %.1f signatures/s (floor %.1f/s = 1 / %.3f ms): %.1f %% of the floor\n",
                rate, floor, modelled_ms, 100.0 * rate / floor);
    std::printf("  host: %.1f us per signature\n", host_us / kSignatures);
    return 0;
}
