// Provisioning and use of the device identity, checked by openssl: a CSR
// made by "crypto gen_csr" verifies, a test CA signs it, the certificate
// written back comes out of GetCertificate as it went in, and an 800-byte
// SignMessage verifies under the CSR's key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "applications.h"
#include "crypto_board.h"
#include "crypto_command_run.h"
#include "intercom_test_harness.h"
#include "network.h"
#include "peer_board.h"
#include "peer_tls.h"
#include "sim/board.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Board time, not wall-clock time: it bounds the link coming up, channel 7 becoming ready and the
// wait for a response.
constexpr sim::Time kWithin = 3 * sim::kSecond;

// Compares the callbacks by address. The boot job calls network_on_system_start itself when this
// is false, so the hook is not run twice once the table carries it.
bool table_has_network_hook() {
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == network_on_system_start) {
            return true;
        }
    }
    return false;
}

// Holds the files that pass between the test and openssl, among them the test CA's private key.
// The destructor removes the directory with its contents, also when a failed ASSERT leaves the
// test early.
struct Scratch {
    std::string dir;
    Scratch() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tls_openssl_XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The command's exit status, with its output kept in `output`.
int shell(const std::string& command, std::string* output = nullptr) {
    // Standard error joins the pipe, so a failed assertion can print openssl's own explanation
    // along with its normal output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[256];
    // fgets hands over at most 255 characters at a time; a longer line arrives in pieces and is
    // joined again in `text`.
    while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        text += buffer;
    }
    const int status = pipe == nullptr ? -1 : pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    // pclose gives a wait status, not an exit code: a command that exits with 1 yields 1 here,
    // while one killed by a signal, or a pipe that could not be opened, yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two lower-case digits per byte, padded, so 5 becomes "05"; the third char of the buffer is for
// the terminating zero.
std::string hex(const Bytes& bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

}  // namespace

TEST(TlsCryptoOpenssl, AProvisionedIdentityIsOneOpensslAccepts) {
    ASSERT_EQ(shell("openssl version"), 0) << "openssl is needed (scripts/bootstrap installs it)";
    Scratch scratch;
    peer::BoardPeer other_side;
    auto tls = std::make_unique<peer::TlsCryptoChannel>(other_side.link());
    intercom_test::FirmwareJobs jobs;
    // Runs in a firmware thread. serve() comes last because from then on the thread carries out
    // what jobs.run() hands it.
    intercom_test::boot_firmware([&jobs] {
        intercom_test::watch_status();
        if (!table_has_network_hook()) {
            network_on_system_start();
        }
        jobs.serve();
    });
    other_side.link().start();
    ASSERT_TRUE(intercom_test::run_until_status(IntercomStatusOk, kWithin));
    ASSERT_TRUE(sim::Board::get().run_until([&] { return tls->firmware_ready(); }, kWithin));

    std::string out;
    ASSERT_TRUE(jobs.run([&] { out = run_crypto("gen_csr 0 11 0 CN=device.example, O=Qoro"); },
                         60 * sim::kSecond));
    const auto records = crypto_board::records();
    // Has to stop the test on failure, since the lines below index three records.
    ASSERT_EQ(records.size(), 3u) << out;
    EXPECT_EQ(records[0].type, 10u);
    EXPECT_EQ(records[1].type, 11u);
    EXPECT_EQ(records[2].type, 8u);
    EXPECT_EQ(records[2].flags, 1u);  // wrapped

    const std::string csr = scratch.path("device.csr.der");
    write_file(csr, records[1].data);
    std::string text;
    // A CSR is signed with the key it describes, so -verify checks the stored request against the
    // public key inside it.
    ASSERT_EQ(shell("openssl req -inform DER -in " + csr + " -verify -noout", &text), 0) << text;
    // The public key is taken from the CSR, not from the board, and later checks the signature
    // made over channel 7.
    ASSERT_EQ(shell("openssl req -inform DER -in " + csr + " -pubkey -noout -out " +
                    scratch.path("device.pub.pem"), &text), 0) << text;

    // A test CA signs the request; the certificate goes back into the store.
    ASSERT_EQ(shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                    "-subj /CN=Test-CA -keyout " + scratch.path("ca.key") + " -out " +
                    scratch.path("ca.pem"), &text), 0) << text;
    const std::string certificate_path = scratch.path("device.crt.der");
    ASSERT_EQ(shell("openssl x509 -req -inform DER -in " + csr + " -CA " + scratch.path("ca.pem") +
                    " -CAkey " + scratch.path("ca.key") + " -CAcreateserial -days 2 -outform DER "
                    "-out " + certificate_path, &text), 0) << text;
    const Bytes certificate = read_file(certificate_path);
    // read_file returns no bytes for a missing file, which this catches. The upper limit is the
    // certificate field of the response, 800 bytes.
    ASSERT_GT(certificate.size(), 100u);
    ASSERT_LE(certificate.size(), 800u);
    ASSERT_TRUE(jobs.run([&] {
        // The length counts bytes, not digits: a 400-byte certificate is announced as 400 and
        // followed by 800 hex digits.
        out = run_crypto("write 0 12 11 0 " + std::to_string(certificate.size()) + " " + hex(certificate));
    }, 60 * sim::kSecond));
    EXPECT_NE(out.find("Key 0:12:11 write SUCCESS"), std::string::npos) << out;

    tls->request_certificate(TlsCryptoKeyIdDevice);
    ASSERT_TRUE(sim::Board::get().run_until([&] { return tls->responses().size() == 1; }, kWithin));
    EXPECT_EQ(tls->responses()[0].status, TlsCryptoStatusOk);
    EXPECT_EQ(peer::TlsCryptoChannel::body(tls->responses()[0]), certificate);

    // Fills the request's message field to its limit. The bytes run 5, 18, 31 and so on, and as 13
    // is odd the sequence repeats after 256 bytes, not sooner.
    Bytes message(800);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    tls->request_signature(TlsCryptoKeyIdDevice, message);
    ASSERT_TRUE(sim::Board::get().run_until([&] { return tls->responses().size() == 2; }, kWithin));
    ASSERT_EQ(tls->responses()[1].status, TlsCryptoStatusOk);
    write_file(scratch.path("message.bin"), message);
    write_file(scratch.path("message.sig"), peer::TlsCryptoChannel::body(tls->responses()[1]));
    // openssl hashes the file with SHA-256 itself, so this passes when the signer signed the
    // digest of exactly these 800 bytes and returned the signature in DER form.
    EXPECT_EQ(shell("openssl dgst -sha256 -verify " + scratch.path("device.pub.pem") +
                    " -signature " + scratch.path("message.sig") + " " + scratch.path("message.bin"),
                    &text), 0) << text;
    EXPECT_NE(text.find("Verified OK"), std::string::npos) << text;
    // Good responses alone would not show a board that halted after sending them.
    EXPECT_FALSE(sim::Board::get().halted()) << intercom_test::log();
}
