// SPAKE2+ of the crypto platform layer against matter.js, an implementation
// of its own: the verifier's w0 and L, a whole exchange with matter.js as the
// prover, and a prover with the wrong passcode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "CHIPCryptoPALTinyCrypt.h"
#include "qoro/core/qoro_kernel.h"
#include "sim/board.h"
#include "testing/crypto_pal_testing.h"

namespace {

using namespace chip;
using namespace chip::Crypto;
using namespace crypto_pal_testing;

constexpr uint32_t kPasscode = 20202021;
constexpr char kSalt[] = "SPAKE2P Key Salt";
constexpr unsigned kIterations = 1000;
// matter.js's w0 for the passcode, salt and iterations above.
constexpr char kW0[] = "b96170aae803346884724fe9a3b287c30330c2a660375d17bb205a8cf1aecb35";
// The prover's random scalar, fixed so that matter.js can be run twice.
constexpr char kProverRandom[] = "3f2b1a0e5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9012345678abcdef";

using Fields = std::map<std::string, std::string>;

std::string salt_hex() {
    // Hex keeps the salt, which has spaces in it, a single word on the shell command line. The
    // closing zero byte is left out, as it is in derive_ws; both sides must use the same 16 bytes.
    return to_hex(reinterpret_cast<const uint8_t*>(kSalt), sizeof(kSalt) - 1);
}

// Runs the matter.js checker; false (and the test skipped or failed) when
// node or matter.js is not there.
bool matterjs(const std::string& arguments, Fields& fields) {
    // The two paths are quoted for the shell but the arguments are not, so callers pass only plain
    // words: numbers, hex and the command name. Error output joins the normal output so that a
    // failure message can show it.
    const std::string command = "QORO_MATTERJS_MODULES='" QORO_MATTERJS_MODULES
                                "' node '" QORO_MATTERJS_SCRIPT "' " +
                                arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    std::string output;
    char chunk[256];
    // A line longer than the chunk arrives in pieces. Everything is gathered first and split
    // afterwards, so a long value is not cut in two.
    while (fgets(chunk, sizeof(chunk), pipe) != nullptr) {
        output += chunk;
    }
    // The pipe has been read to its end by now, so the child cannot be stuck writing while pclose
    // waits for it to exit.
    const int status = pclose(pipe);
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        // Lines are split at the first equals sign, so "w0=ab" sets w0 to "ab". Lines without one,
        // such as warnings, are passed over, and a repeated name keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
        // A last line without a newline gives npos. Moving start to the end of the output then
        // stops the loop, where npos + 1 would wrap to 0 and start again.
        start = end == std::string::npos ? output.size() : end + 1;
    }
    EXPECT_EQ(status, 0) << output;
    return status == 0;
}

// node is part of CI; a developer machine without it skips these tests.
bool matterjs_available() {
    const bool node = std::system("node --version > /dev/null 2>&1") == 0;
    const bool modules =
        std::system("test -f '" QORO_MATTERJS_MODULES "/@matter/general/package.json'") == 0;
    if (node && modules) {
        return true;
    }
    // On CI the missing tools are recorded as a failure, and the false below still ends the test
    // early. Elsewhere the test is only skipped.
    if (std::getenv("CI") != nullptr) {
        ADD_FAILURE() << "node or matter.js missing on CI: run scripts/bootstrap";
    }
    return false;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would run on.
#define REQUIRE_MATTERJS()                                                            \
    do {                                                                              \
        if (!matterjs_available()) {                                                  \
            GTEST_SKIP() << "node or matter.js is not installed (scripts/bootstrap)"; \
        }                                                                             \
    } while (false)

// The verifier's w0 (32 bytes) and L from a passcode, as a commissioner makes them.
struct Verifier {
    uint8_t w0[kP256_FE_Length];
    uint8_t L[kP256_Point_Length];
};

// w0s ‖ w1s: PBKDF2 of the passcode's four little-endian bytes.
void derive_ws(uint32_t passcode, uint8_t (&ws)[2 * kSpake2p_WS_Length]) {
    // Shifting fixes the byte order whatever the host's is. 20202021 is 0x01344225, so the bytes
    // are 25 42 34 01.
    const uint8_t pin[4] = {static_cast<uint8_t>(passcode), static_cast<uint8_t>(passcode >> 8),
                            static_cast<uint8_t>(passcode >> 16),
                            static_cast<uint8_t>(passcode >> 24)};
    PBKDF2_sha256 pbkdf2;
    // One PBKDF2 run fills all 80 bytes. The first 40 are w0s and the last 40 w1s, so callers find
    // w1s at kSpake2p_WS_Length.
    EXPECT_EQ(pbkdf2.pbkdf2_sha256(pin, sizeof(pin), reinterpret_cast<const uint8_t*>(kSalt),
                                   sizeof(kSalt) - 1, kIterations, sizeof(ws), ws),
              CHIP_NO_ERROR);
}

Verifier make_verifier(uint32_t passcode) {
    Verifier verifier{};
    uint8_t ws[2 * kSpake2p_WS_Length];
    derive_ws(passcode, ws);
    Spake2p_P256_SHA256_HKDF_HMAC spake;
    EXPECT_EQ(spake.Init(nullptr, 0), CHIP_NO_ERROR);
    uECC_word_t w0[NUM_ECC_WORDS];
    // w0 is w0s modulo the group order, which brings 40 bytes down to the 32 the verifier stores.
    EXPECT_EQ(spake.FELoad(ws, kSpake2p_WS_Length, w0), CHIP_NO_ERROR);
    EXPECT_EQ(spake.FEWrite(w0, verifier.w0, sizeof(verifier.w0)), CHIP_NO_ERROR);
    // The length goes in as the room available and comes back as the bytes written.
    size_t l_length = sizeof(verifier.L);
    // ComputeL takes the 40 bytes of w1s unreduced and gives the point w1 * G. The verifier keeps
    // this point and never w1 itself.
    EXPECT_EQ(spake.ComputeL(verifier.L, &l_length, ws + kSpake2p_WS_Length, kSpake2p_WS_Length),
              CHIP_NO_ERROR);
    EXPECT_EQ(l_length, kP256_Point_Length);
    return verifier;
}

// The commissioning context: the hash of the PBKDF exchange in a real session.
const Bytes& context() {
    // The digest is made on the first call and kept. Both sides hash the context into their
    // transcript, so it must be the same bytes for each or the confirmations will not match.
    static const Bytes bytes = [] {
        Bytes digest(kSHA256_Hash_Length);
        const char text[] = "CHIP PAKE V1 Commissioning";
        EXPECT_EQ(
            Hash_SHA256(reinterpret_cast<const uint8_t*>(text), sizeof(text) - 1, digest.data()),
            CHIP_NO_ERROR);
        return digest;
    }();
    return bytes;
}

TEST(CryptoPalSpake2p, VerifierW0AndLAreMatterJs) {
    REQUIRE_MATTERJS();
    // Static, so that the lambda can fill it without a capture and the test can read it
    // afterwards.
    static Verifier verifier;
    on_board([] { verifier = make_verifier(kPasscode); });
    // Our w0 and matter.js's are both held against the same constant, so a mismatch shows which
    // side moved. L has no constant and is compared directly.
    EXPECT_EQ(to_hex(verifier.w0, sizeof(verifier.w0)), kW0);
    Fields theirs;
    ASSERT_TRUE(matterjs(
        "w0l " + std::to_string(kPasscode) + " " + salt_hex() + " " + std::to_string(kIterations),
        theirs));
    EXPECT_EQ(theirs["w0"], kW0);
    EXPECT_EQ(theirs["L"], to_hex(verifier.L, sizeof(verifier.L)));
}

// The firmware's verifier against matter.js's prover. The board waits in
// board time while the test runs matter.js between the rounds.
struct Exchange {
    std::string prover_x;  // from matter.js
    std::string verifier_y;
    std::string verifier_cb;
    std::string prover_ca;    // from matter.js
    std::string matterjs_cb;  // the verifier's confirmation as matter.js expects it
    std::string matterjs_ke;
    // The results start as errors, so a step that was never reached cannot pass for a success.
    CHIP_ERROR round_one = CHIP_ERROR_INTERNAL;
    CHIP_ERROR round_two = CHIP_ERROR_INTERNAL;
    CHIP_ERROR confirm = CHIP_ERROR_INTERNAL;
    std::string ke;
    bool prover_done = false;
    bool round_two_done = false;
    bool finished = false;
};

Exchange run_exchange(uint32_t prover_passcode) {
    // The board's lambda captures nothing and reaches the exchange because it is static. Two tests
    // use it, so it is reset before each run; a flag left true would let the waits below end at
    // once.
    static Exchange exchange;
    exchange = Exchange{};
    Fields first;
    // matter.js runs twice, since its process does not live through the exchange. This first run
    // gives only X. The second gets the same arguments and our Y, and gives cA, cB and Ke.
    EXPECT_TRUE(matterjs("prover " + std::to_string(prover_passcode) + " " + salt_hex() + " " +
                             std::to_string(kIterations) + " " +
                             to_hex(context().data(), context().size()) + " " + kProverRandom,
                         first));
    exchange.prover_x = first["X"];
    sim::testing::boot_threads([] {
        // The random source has to be ready before the P-256 library is used, because the verifier
        // draws a secret scalar of its own in round one.
        qoro_hal_random_init();
        uECC_set_rng(random_through_pal);
        const Verifier verifier = make_verifier(kPasscode);
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        const Bytes x = from_hex(exchange.prover_x);
        uint8_t y[kP256_Point_Length];
        size_t y_length = sizeof(y);
        uint8_t cb[kSHA256_Hash_Length];
        size_t cb_length = sizeof(cb);
        EXPECT_EQ(spake.Init(context().data(), context().size()), CHIP_NO_ERROR);
        // Both identities are empty. They are part of the transcript, so names given on one side
        // only would make the confirmations differ.
        EXPECT_EQ(spake.BeginVerifier(nullptr, 0, nullptr, 0, verifier.w0, sizeof(verifier.w0),
                                      verifier.L, sizeof(verifier.L)),
                  CHIP_NO_ERROR);
        // Round one makes our share Y, and round two uses the secret behind it to derive the keys
        // and cB, so the order is fixed. Both rounds take the prover's X.
        exchange.round_one = spake.ComputeRoundOne(x.data(), x.size(), y, &y_length);
        exchange.round_two = spake.ComputeRoundTwo(x.data(), x.size(), cb, &cb_length);
        exchange.verifier_y = to_hex(y, y_length);
        exchange.verifier_cb = to_hex(cb, cb_length);
        // Set last, because the test goes on to read verifier_y once it sees this flag.
        exchange.round_two_done = true;
        while (!exchange.prover_done) {
            qoro_delay_tick(1);
        }
        const Bytes ca = from_hex(exchange.prover_ca);
        exchange.confirm = spake.KeyConfirm(ca.data(), ca.size());
        // Keys are asked for only after cA was accepted. Otherwise ke stays an empty string, which
        // the wrong-passcode test looks for.
        uint8_t ke[16] = {};
        size_t ke_length = sizeof(ke);
        if (exchange.confirm == CHIP_NO_ERROR && spake.GetKeys(ke, &ke_length) == CHIP_NO_ERROR) {
            exchange.ke = to_hex(ke, ke_length);
        }
        exchange.finished = true;
    });
    // The limit is 600 seconds of board time, so a stuck exchange ends the wait.
    sim::testing::run_to(exchange.round_two_done, 600 * sim::kSecond);
    Fields second;
    EXPECT_TRUE(matterjs("prover " + std::to_string(prover_passcode) + " " + salt_hex() + " " +
                             std::to_string(kIterations) + " " +
                             to_hex(context().data(), context().size()) + " " + kProverRandom +
                             " " + exchange.verifier_y,
                         second));
    // cA must be in place before prover_done is set, since the board reads it as soon as its wait
    // ends.
    exchange.prover_ca = second["cA"];
    exchange.prover_done = true;
    sim::testing::run_to(exchange.finished, 600 * sim::kSecond);
    // If the second run had picked another scalar, its X would differ and its cA would belong to
    // an exchange the board never saw.
    EXPECT_EQ(second["X"], exchange.prover_x);
    exchange.matterjs_cb = second["cB"];
    exchange.matterjs_ke = second["Ke"];
    return exchange;
}

TEST(CryptoPalSpake2p, ExchangeWithMatterJsAsProverAgrees) {
    REQUIRE_MATTERJS();
    const Exchange exchange = run_exchange(kPasscode);
    EXPECT_EQ(exchange.round_one, CHIP_NO_ERROR);
    EXPECT_EQ(exchange.round_two, CHIP_NO_ERROR);
    EXPECT_EQ(exchange.confirm, CHIP_NO_ERROR) << "matter.js's cA";
    // 32 bytes are 64 hex digits. The size check matters because two empty strings would also be
    // equal; the same goes for the 16-byte key below.
    EXPECT_EQ(exchange.verifier_cb.size(), 64u);
    EXPECT_EQ(exchange.verifier_cb, exchange.matterjs_cb);
    EXPECT_EQ(exchange.ke.size(), 32u);
    EXPECT_EQ(exchange.ke, exchange.matterjs_ke);
}

TEST(CryptoPalSpake2p, ProverWithTheWrongPasscodeFails) {
    REQUIRE_MATTERJS();
    // The verifier is still made from kPasscode, so only the prover is off by one.
    const Exchange exchange = run_exchange(kPasscode + 1);
    // X is a valid point whatever the passcode was, so round two succeeds and gives no hint. The
    // difference first shows when cA is checked.
    EXPECT_EQ(exchange.round_two, CHIP_NO_ERROR);
    EXPECT_EQ(exchange.confirm, CHIP_ERROR_INTERNAL);
    // matter.js did produce a full confirmation, so the inequality below is a real mismatch and
    // not a missing field.
    EXPECT_EQ(exchange.matterjs_cb.size(), 64u);
    EXPECT_NE(exchange.verifier_cb, exchange.matterjs_cb);
    EXPECT_EQ(exchange.ke, "") << "no key without confirmation";
}

// Both halves here: the rounds agree, and a share off the curve ends the exchange.
TEST(CryptoPalSpake2p, OwnProverAndVerifierAgreeAndOffCurveSharesAreRefused) {
    on_board([] {
        const Verifier verifier = make_verifier(kPasscode);
        uint8_t ws[2 * kSpake2p_WS_Length];
        derive_ws(kPasscode, ws);
        // Four contexts would not fit the test thread's stack, as on the
        // device, where the stack keeps them in its sessions.
        static Spake2p_P256_SHA256_HKDF_HMAC prover;
        static Spake2p_P256_SHA256_HKDF_HMAC verifier_side;
        ASSERT_EQ(prover.Init(context().data(), context().size()), CHIP_NO_ERROR);
        ASSERT_EQ(verifier_side.Init(context().data(), context().size()), CHIP_NO_ERROR);
        // The prover's w0s and w1s are 40 bytes, reduced whole.
        ASSERT_EQ(prover.BeginProver(nullptr, 0, nullptr, 0, ws, kSpake2p_WS_Length,
                                     ws + kSpake2p_WS_Length, kSpake2p_WS_Length),
                  CHIP_NO_ERROR);
        ASSERT_EQ(
            verifier_side.BeginVerifier(nullptr, 0, nullptr, 0, verifier.w0, 32, verifier.L, 65),
            CHIP_NO_ERROR);
        uint8_t x[65], y[65], ca[32], cb[32];
        size_t x_length = 65, y_length = 65, ca_length = 32, cb_length = 32;
        // The prover speaks first and has no peer share yet, hence the empty input.
        ASSERT_EQ(prover.ComputeRoundOne(nullptr, 0, x, &x_length), CHIP_NO_ERROR);

        uint8_t off_curve[65];
        std::copy(x, x + 65, off_curve);
        off_curve[64] ^= 0x01;
        // The refused shares go to a context of their own, so the failed rounds cannot disturb the
        // exchange that continues below.
        static Spake2p_P256_SHA256_HKDF_HMAC refusing;
        ASSERT_EQ(refusing.Init(context().data(), context().size()), CHIP_NO_ERROR);
        ASSERT_EQ(refusing.BeginVerifier(nullptr, 0, nullptr, 0, verifier.w0, 32, verifier.L, 65),
                  CHIP_NO_ERROR);
        size_t scratch = 65;
        EXPECT_EQ(refusing.ComputeRoundOne(off_curve, 65, y, &scratch), CHIP_ERROR_INTERNAL);
        // Skipping the prefix leaves 64 bytes, a malformed share and so an argument error. The
        // share before it was well formed but off the curve, which gives the other code.
        EXPECT_EQ(refusing.ComputeRoundOne(x + 1, 64, y, &scratch), CHIP_ERROR_INVALID_ARGUMENT);

        // The verifier needs X for both its rounds, and the prover needs Y for its second, so the
        // verifier's round one must come before the prover's round two. This call also overwrites
        // whatever the refused rounds left in y.
        ASSERT_EQ(verifier_side.ComputeRoundOne(x, x_length, y, &y_length), CHIP_NO_ERROR);
        ASSERT_EQ(verifier_side.ComputeRoundTwo(x, x_length, cb, &cb_length), CHIP_NO_ERROR);
        ASSERT_EQ(prover.ComputeRoundTwo(y, y_length, ca, &ca_length), CHIP_NO_ERROR);
        // The confirmations cross over: each side checks the one the other made. Both checks come
        // before GetKeys.
        EXPECT_EQ(verifier_side.KeyConfirm(ca, ca_length), CHIP_NO_ERROR);
        EXPECT_EQ(prover.KeyConfirm(cb, cb_length), CHIP_NO_ERROR);
        uint8_t prover_ke[16], verifier_ke[16];
        size_t prover_ke_length = 16, verifier_ke_length = 16;
        ASSERT_EQ(prover.GetKeys(prover_ke, &prover_ke_length), CHIP_NO_ERROR);
        ASSERT_EQ(verifier_side.GetKeys(verifier_ke, &verifier_ke_length), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(prover_ke, 16), to_hex(verifier_ke, 16));

        // A confirmation of the wrong length is an argument error.
        static Spake2p_P256_SHA256_HKDF_HMAC mac;
        ASSERT_EQ(mac.Init(nullptr, 0), CHIP_NO_ERROR);
        // The MAC is 32 bytes and 31 are given. The key and data are just bytes at hand, since the
        // length alone decides the result.
        EXPECT_EQ(mac.MacVerify(ca, 16, ca, 31, y, 65), CHIP_ERROR_INVALID_ARGUMENT);
    });
}

}  // namespace
