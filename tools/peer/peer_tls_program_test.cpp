// The key store with the real programs on a flash file: a device identity
// provisioned through `peer shell`, then, in a second run on the same file,
// `peer tls` fetches its certificate and signs, checked by openssl; and
// power cuts during provisioning, each followed by a normal boot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/testing/child_program.h"

using ::testing::HasSubstr;
using Program = sim::testing::ChildProgram;

namespace {

const std::string kPrompt = "917>: ";

// The command's exit status, with what it printed kept in `output`.
int shell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[256];
    while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        text += buffer;
    }
    const int status = pipe == nullptr ? -1 : pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string, not an error, so callers check the size or
// the contents.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream closes on return, so the bytes are on file before the next program opens it.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string hex(const std::string& bytes) {
    std::string text;
    char two[3];
    // The loop variable is unsigned so that high bytes stay two digits. Where char is signed, 0x80
    // would widen to "ffffff80" and be cut to "ff" by the three-byte buffer.
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

// The bytes of a "crypto read" dump: lines "OFFSET: hh hh ..." after "key_data:".
std::string dumped_bytes(const std::string& screen) {
    std::string bytes;
    // Callers check for the success text first: without "key_data:" the search gives npos and
    // substr throws.
    std::istringstream lines(screen.substr(screen.find("key_data:")));
    std::string line;
    std::getline(lines, line);
    // A dump line has its colon at index 8, after an eight-digit offset. "00000010: 0a ff" leaves
    // " 0a ff" and adds the bytes 10 and 255; the first line of another shape, such as the prompt,
    // ends the dump. A carriage return at the end of a line is skipped as white space.
    while (std::getline(lines, line) && line.find(':') == 8) {
        std::istringstream pairs(line.substr(9));
        std::string pair;
        while (pairs >> pair) {
            bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
        }
    }
    return bytes;
}

class TlsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        ASSERT_EQ(shell("openssl version"), 0) << "openssl is needed (scripts/bootstrap installs it)";
    }
    // Each call starts a new process on the same socket path and flash file, so what one run
    // stored is what the next one finds.
    std::unique_ptr<Program> start_firmware(const std::string& cut_after = "") {
        std::vector<std::string> argv{FIRMWARE_PROGRAM, "--intercom", socket_, "--flash", flash_};
        if (!cut_after.empty()) {
            argv.insert(argv.end(), {"--power-cut-after", cut_after});
        }
        return std::make_unique<Program>(argv);
    }
    // Types a shell line and returns what it printed up to the next prompt.
    std::string run_line(Program& peer, const std::string& line) {
        // Taken before typing, so that an earlier echo of the same line or the prompt already on
        // screen cannot match. The prompt is then looked for from the echo onwards.
        const size_t from = peer.output().size();
        peer.type(line + "\r");
        const std::string echo = line + "\r\n";
        EXPECT_TRUE(peer.wait_for(echo, from)) << peer.output().substr(from);
        const size_t at = peer.output().find(echo, from);
        EXPECT_TRUE(peer.wait_for(kPrompt, at)) << peer.output().substr(from);
        return peer.output().substr(at);
    }
    std::string path(const std::string& name) const { return folder_.path(name); }

    // Must stay ahead of the two paths below: members are initialized in declaration order, and
    // both paths come from this folder.
    sim::testing::ScratchFolder folder_{"tls-program"};
    std::string socket_ = folder_.path("intercom.sock");
    std::string flash_ = folder_.path("flash.bin");
};

TEST_F(TlsProgram, AnIdentityProvisionedInOneRunSignsInTheNext) {
    std::string certificate;
    {
        auto firmware = start_firmware();
        Program peer({PEER_PROGRAM, "shell", "--socket", socket_}, true);
        ASSERT_TRUE(peer.wait_for(kPrompt)) << peer.output() << firmware->output();
        // The read and write results name a record by the first three numbers of the command, so
        // "read 0 11 11" is answered as "Key 0:11:11". Type 11 holds the request made here, and
        // type 12 later takes the certificate.
        const std::string made = run_line(peer, "crypto gen_csr 0 11 0 CN=test");
        ASSERT_THAT(made, HasSubstr("Generated CSR successfully")) << made;
        const std::string read = run_line(peer, "crypto read 0 11 11");
        ASSERT_THAT(read, HasSubstr("Key 0:11:11 read SUCCESS")) << read;
        write_file(path("device.csr.der"), dumped_bytes(read));

        std::string text;
        // With -verify, openssl checks the request's signature against the public key inside it.
        ASSERT_EQ(shell("openssl req -inform DER -in " + path("device.csr.der") + " -verify -noout",
                        &text), 0) << text << read;
        // A throwaway authority for this test; -nodes leaves its key unencrypted, so openssl does
        // not stop to ask for a pass phrase.
        ASSERT_EQ(shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                        "-days 2 -subj /CN=Test-CA -keyout " + path("ca.key") + " -out " +
                        path("ca.pem"), &text), 0) << text;
        ASSERT_EQ(shell("openssl x509 -req -inform DER -in " + path("device.csr.der") + " -CA " +
                        path("ca.pem") + " -CAkey " + path("ca.key") +
                        " -CAcreateserial -days 2 -outform DER -out " + path("device.crt.der"),
                        &text), 0) << text;
        certificate = file_bytes(path("device.crt.der"));
        // Catches a missing or empty certificate here, before it is written to the device.
        ASSERT_GT(certificate.size(), 100u);
        // The length is given in bytes, while the data that follows has two hex digits for each of
        // them.
        const std::string wrote = run_line(peer, "crypto write 0 12 11 0 " +
                                                     std::to_string(certificate.size()) + " " +
                                                     hex(certificate));
        ASSERT_THAT(wrote, HasSubstr("Key 0:12:11 write SUCCESS")) << wrote;
        peer.type("exit\r");
        EXPECT_EQ(peer.exit_status(), 0) << peer.output();
        // The first firmware has to end before the second one starts, since both use the same
        // flash file and socket path.
        EXPECT_EQ(firmware->interrupt(), 0) << firmware->output();
    }

    // Only the flash file carries the identity over: this process has generated and been given
    // nothing.
    auto firmware = start_firmware();
    const std::string message = "a message the device signs with its own key";
    write_file(path("message.bin"), message);
    Program tls({PEER_PROGRAM, "tls", "--socket", socket_, "cert", "device", path("fetched.der"),
                 "sign", "device", path("message.bin"), path("message.sig")});
    ASSERT_EQ(tls.exit_status(), 0) << tls.output() << firmware->output();
    EXPECT_EQ(file_bytes(path("fetched.der")), certificate);

    std::string text;
    // The public key comes from the fetched certificate, so the check below fails unless the
    // device signed with the private key that belongs to that certificate.
    ASSERT_EQ(shell("openssl x509 -inform DER -in " + path("fetched.der") + " -pubkey -noout -out " +
                    path("device.pub.pem"), &text), 0) << text;
    EXPECT_EQ(shell("openssl dgst -sha256 -verify " + path("device.pub.pem") + " -signature " +
                    path("message.sig") + " " + path("message.bin"), &text), 0) << text;
    EXPECT_THAT(text, HasSubstr("Verified OK"));
    EXPECT_EQ(firmware->interrupt(), 0) << firmware->output();
}

// A cut at several points of "crypto gen_csr" (its public key, CSR and
// private key records): the next boot on the file runs normally, and each
// record reads back whole or is refused, never accepted torn.
TEST_F(TlsProgram, APowerCutWhileProvisioningNeverLeavesARecordReadAsGoodTorn) {
    // Gathered over all the cuts, since a single cut may fall between two records and tear none.
    bool saw_refused = false;
    for (const char* cut_after : {"12", "45", "104"}) {
        SCOPED_TRACE(cut_after);
        // Each round starts without a flash file, so records from the round before cannot be read
        // back as whole.
        std::remove(flash_.c_str());
        {
            auto firmware = start_firmware(cut_after);
            Program peer({PEER_PROGRAM, "shell", "--socket", socket_}, true);
            ASSERT_TRUE(peer.wait_for(kPrompt)) << peer.output() << firmware->output();
            // Typed directly and not through run_line, which waits for a prompt that does not come
            // once the power is cut.
            peer.type("crypto gen_csr 0 11 0 CN=test\r");
            // Status 4 is how the firmware ends at the simulated cut; the shell, having lost its
            // other side, ends with 1.
            ASSERT_EQ(firmware->exit_status(), 4) << firmware->output();
            EXPECT_EQ(peer.exit_status(), 1) << peer.output();
        }
        // The same file again, this time without a cut.
        auto firmware = start_firmware();
        Program peer({PEER_PROGRAM, "shell", "--socket", socket_}, true);
        ASSERT_TRUE(peer.wait_for(kPrompt)) << peer.output() << firmware->output();
        for (const char* type : {"10", "11", "8"}) {
            const std::string key = std::string("Key 0:") + type + ":11 read ";
            const std::string read = run_line(peer, std::string("crypto read 0 ") + type + " 11");
            const bool whole = read.find(key + "SUCCESS") != std::string::npos;
            const bool refused = read.find(key + "ERROR") != std::string::npos;
            EXPECT_TRUE(whole || refused) << read;
            // Only a CRC error shows a torn record. A refusal for another reason passes the check
            // above but does not count here.
            saw_refused = saw_refused || (refused && read.find("CRC error") != std::string::npos);
            // The request can be checked from its own bytes, so a whole one must also satisfy
            // openssl. The conversion to std::string compares the text, not the pointers.
            if (whole && std::string(type) == "11") {
                write_file(path("device.csr.der"), dumped_bytes(read));
                std::string text;
                EXPECT_EQ(shell("openssl req -inform DER -in " + path("device.csr.der") +
                                " -verify -noout", &text), 0) << text << read;
            }
        }
        peer.type("exit\r");
        EXPECT_EQ(peer.exit_status(), 0) << peer.output();
        EXPECT_TRUE(firmware->wait_for("Startup complete\r\n"));
        EXPECT_EQ(firmware->interrupt(), 0) << firmware->output();
    }
    // The cuts fell inside records, not only between them.
    EXPECT_TRUE(saw_refused);
}

}  // namespace
