// Host microseconds of the Matter crypto layer's P-256 operations: a SPAKE2+
// exchange (both halves, and the verifier's alone), ECDSA sign and verify,
// ECDH. Printed as the mean of kRuns runs after one warm-up.
#include <chrono>
#include <cstdio>
#include <functional>

#include "CHIPCryptoPALTinyCrypt.h"
#include "qoro_hal_random.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "tinycrypt/ecc.h"

namespace {

using namespace chip;
using namespace chip::Crypto;

constexpr int kRuns = 20;
// Length of one half of the PBKDF2 output; the first half leads to w0, the second to L.
constexpr size_t kWs = kSpake2p_WS_Length;

// Random source for TinyCrypt's uECC, which takes a zero return as failure and non-zero as
// success.
int random_through_pal(uint8_t* dest, unsigned size) {
    return DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

bool ok = true;
// Sticky: one failure leaves `ok` false to the end. The argument is evaluated before the call, so
// later operations still run and are still timed.
void check(CHIP_ERROR error) {
    ok = ok && error == CHIP_NO_ERROR;
}

// Calls the operation kRuns + 1 = 21 times and divides the time of the last 20 by 20. It must
// therefore be repeatable with the state it captures.
double mean_us(const std::function<void()>& operation) {
    operation();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) {
        operation();
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / kRuns;
}

// Input for both roles: the prover works from the two halves of `ws`, the verifier only from `w0`
// and `L`.
struct Passcode {
    uint8_t ws[2 * kWs];
    uint8_t w0[kP256_FE_Length];
    uint8_t L[kP256_Point_Length];
};

Passcode make_passcode() {
    Passcode passcode{};
    const uint8_t pin[4] = {0x25, 0x42, 0x34, 0x01};
    const char salt[] = "SPAKE2P Key Salt";
    PBKDF2_sha256 pbkdf2;
    // The - 1 leaves out the string's terminator, so the salt is 16 bytes. This derivation runs
    // once, outside the timed figures.
    check(pbkdf2.pbkdf2_sha256(pin, 4, reinterpret_cast<const uint8_t*>(salt), sizeof(salt) - 1,
                               1000, sizeof(passcode.ws), passcode.ws));
    Spake2p_P256_SHA256_HKDF_HMAC spake;
    check(spake.Init(nullptr, 0));
    uECC_word_t w0[NUM_ECC_WORDS];
    // Loading the first half as a field element and writing it back gives the fixed-length `w0`
    // that BeginVerifier takes.
    check(spake.FELoad(passcode.ws, kWs, w0));
    check(spake.FEWrite(w0, passcode.w0, sizeof(passcode.w0)));
    size_t l_length = sizeof(passcode.L);
    check(spake.ComputeL(passcode.L, &l_length, passcode.ws + kWs, kWs));
    return passcode;
}

// One exchange; with `prover_share` given, only the verifier's half runs on it.
void exchange(const Passcode& passcode, const uint8_t* prover_share) {
    // Both sides must use the same context, because it enters the transcript that the confirmation
    // values are computed from.
    const uint8_t context[32] = {};
    Spake2p_P256_SHA256_HKDF_HMAC prover;
    Spake2p_P256_SHA256_HKDF_HMAC verifier;
    uint8_t x[65], y[65], ca[32], cb[32], ke[16];
    size_t x_length = 65, y_length = 65, ca_length = 32, cb_length = 32, ke_length = 16;
    if (prover_share == nullptr) {
        check(prover.Init(context, sizeof(context)));
        check(prover.BeginProver(nullptr, 0, nullptr, 0, passcode.ws, kWs, passcode.ws + kWs, kWs));
        check(prover.ComputeRoundOne(nullptr, 0, x, &x_length));
        // Besides passing on the share, pointing at `x` marks that a live prover exists, which is
        // tested after the verifier's rounds.
        prover_share = x;
    }
    check(verifier.Init(context, sizeof(context)));
    check(verifier.BeginVerifier(nullptr, 0, nullptr, 0, passcode.w0, 32, passcode.L, 65));
    check(verifier.ComputeRoundOne(prover_share, 65, y, &y_length));
    check(verifier.ComputeRoundTwo(prover_share, 65, cb, &cb_length));
    // A share from outside has no prover here to answer with `ca`, so the verifier-only figure
    // ends after round two and leaves out key confirmation and GetKeys.
    if (prover_share == x) {
        check(prover.ComputeRoundTwo(y, y_length, ca, &ca_length));
        check(verifier.KeyConfirm(ca, ca_length));
        check(prover.KeyConfirm(cb, cb_length));
        check(prover.GetKeys(ke, &ke_length));
        check(verifier.GetKeys(ke, &ke_length));
    }
}

void run() {
    // Random numbers must be available before the first share or key pair is made.
    qoro_hal_random_init();
    uECC_set_rng(random_through_pal);
    const Passcode passcode = make_passcode();
    uint8_t share[65];
    {
        // Makes one share for all runs of the verifier's half. Its empty context does not matter,
        // since the context affects the confirmation values and not the share.
        Spake2p_P256_SHA256_HKDF_HMAC prover;
        size_t length = sizeof(share);
        check(prover.Init(nullptr, 0));
        check(prover.BeginProver(nullptr, 0, nullptr, 0, passcode.ws, kWs, passcode.ws + kWs, kWs));
        check(prover.ComputeRoundOne(nullptr, 0, share, &length));
    }
    P256Keypair alice;
    P256Keypair bob;
    check(alice.Initialize(ECPKeyTarget::ECDSA));
    check(bob.Initialize(ECPKeyTarget::ECDH));
    uint8_t message[100] = {};
    P256ECDSASignature signature;
    check(alice.ECDSA_sign_msg(message, sizeof(message), signature));
    P256ECDHDerivedSecret secret;

    struct Figure {
        const char* name;
        double us;
    };
    // Braced initialisers are evaluated in order, so the operations run one after another as
    // listed, and the verify row checks the signature left by the last signing run.
    const Figure figures[] = {
        {"SPAKE2+ exchange, both halves", mean_us([&] { exchange(passcode, nullptr); })},
        {"SPAKE2+ verifier half", mean_us([&] { exchange(passcode, share); })},
        {"ECDSA sign",
         mean_us([&] { check(alice.ECDSA_sign_msg(message, sizeof(message), signature)); })},
        {"ECDSA verify", mean_us([&] {
             check(
                 alice.Pubkey().ECDSA_validate_msg_signature(message, sizeof(message), signature));
         })},
        {"ECDH", mean_us([&] { check(alice.ECDH_derive_secret(bob.Pubkey(), secret)); })},
    };
    std::printf("Matter crypto, host microseconds (mean of %d)\n", kRuns);
    for (const Figure& figure : figures) {
        std::printf("  %-32s %10.0f\n", figure.name, figure.us);
    }
    std::printf("%s\n", ok ? "all operations succeeded" : "AN OPERATION FAILED");
}

}  // namespace

int main() {
    // Static so that both captureless lambdas can reach it.
    static bool done = false;
    sim::testing::boot_threads([] {
        run();
        done = true;
    });
    // The limit is in board time, and the result tells whether `done` was set before it ran out.
    const bool finished = sim::Board::get().run_until([] { return done; }, 3600 * sim::kSecond);
    if (!finished) {
        std::printf("the benchmark did not finish\n%s\n", sim::testing::log_text().c_str());
    }
    // A failed operation still prints its figures, but the exit code becomes 1, so scripts should
    // go by that.
    return finished && ok ? 0 : 1;
}
