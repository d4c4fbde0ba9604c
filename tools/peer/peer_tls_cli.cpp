/*
 * Runs the certificate and signature requests of one command line against the firmware. The
 * arguments are parsed completely before anything connects; then the channel is attached to the
 * link, the socket opened and the firmware's side of the channel awaited. Requests go out one at a
 * time, each waiting for its answer, and good answers are written to files. The link runs on the
 * SocketPeer's thread, so this thread touches the channel just through with_link() and
 * wait_until().
 */
#include "peer_tls_cli.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer_link.h"
#include "peer_socket.h"
#include "peer_tls.h"

namespace peer {
namespace {

constexpr const char* kDefaultSocket = "intercom.sock";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Applies separately to the channel's opening and to each sending of a request, so a request that
// is repeated may take longer in total.
constexpr auto kAnswerWithin = std::chrono::seconds(10);
// The firmware answers "internal error" until its network processor runs,
// which is a while after the board powers on as this program connects.
constexpr auto kStartWithin = std::chrono::seconds(5);
constexpr auto kAskAgainAfter = std::chrono::milliseconds(100);

struct Request {
    bool sign;
    uint8_t key_id;
    std::string input;   // the message file of a signature
    std::string output;  // where the DER goes
};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: peer tls [--socket PATH] [--version HASH] REQUEST...\n"
                 "  cert KEY OUT.der           the stored certificate of KEY\n"
                 "  sign KEY MESSAGE OUT.der   a signature of MESSAGE (at most 800 bytes)\n"
                 "KEY is device or intermediate. A request answered \"internal error\" within\n"
                 "5 seconds of connecting is sent again (the key store is unreadable until the\n"
                 "network processor runs). Prints each status; exit 0 when all were ok,\n"
                 "1 otherwise, 2 for bad arguments.\n");
}

// Leaves *key_id untouched for an unknown name.
bool key_id_of(const std::string& name, uint8_t* key_id) {
    if (name == "device") {
        *key_id = TlsCryptoKeyIdDevice;
    } else if (name == "intermediate") {
        *key_id = TlsCryptoKeyIdIntermediate;
    } else {
        return false;
    }
    return true;
}

// Options and requests may be mixed in any order; a repeated option takes its last value, and
// requests keep their order. On false the outputs may be partly filled, so the caller must not use
// them.
bool parse(int argc, char** argv, std::string* socket, std::string* version,
           std::vector<Request>* requests) {
    std::vector<std::string> words(argv + 1, argv + argc);
    for (size_t i = 0; i < words.size();) {
        const std::string& word = words[i];
        // Words after the current one. For `cert device out.der`, i is 0 and left is 3 - 0 - 1 =
        // 2, just enough for cert, and i then moves to 3. A word with too few followers, such as a
        // final --socket, falls through to the last branch and is refused.
        const size_t left = words.size() - i - 1;
        if ((word == "--socket" || word == "--version") && left >= 1) {
            (word == "--socket" ? *socket : *version) = words[i + 1];
            i += 2;
        } else if (word == "cert" && left >= 2) {
            Request r{false, 0, "", words[i + 2]};
            if (!key_id_of(words[i + 1], &r.key_id)) {
                return false;
            }
            requests->push_back(r);
            i += 3;
        } else if (word == "sign" && left >= 3) {
            Request r{true, 0, words[i + 2], words[i + 3]};
            if (!key_id_of(words[i + 1], &r.key_id)) {
                return false;
            }
            requests->push_back(r);
            i += 4;
        } else {
            return false;
        }
    }
    // Checks the default version as well as a given one, against the handshake's length.
    return !requests->empty() && version->size() == 8;
}

// An empty file is a valid, empty message; false means that it could not be opened.
bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Replaces an existing file. A failed open needs no check of its own: the stream stays in its
// failed state, write() does nothing and the result is false.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The status comes from the firmware's frame and may hold any byte, hence the default.
const char* status_name(uint8_t status) {
    switch (status) {
        case TlsCryptoStatusOk:
            return "ok";
        case TlsCryptoStatusErrorTimeout:
            return "timeout";
        case TlsCryptoStatusErrorInternal:
            return "internal error";
        default:
            return "unknown status";
    }
}

}  // namespace

int tls_main(int argc, char** argv) {
    std::string socket = kDefaultSocket;
    std::string version = build_version();
    std::vector<Request> requests;
    // Help is recognised as the first argument only; elsewhere parse() refuses it as an unknown
    // word.
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        usage(stdout);
        return kExitOk;
    }
    if (!parse(argc, argv, &socket, &version, &requests)) {
        usage(stderr);
        return kExitUsage;
    }
    LinkOptions options;
    options.version = version;
    SocketPeer other_side(options);
    std::unique_ptr<TlsCryptoChannel> channel;
    // Attached before connect() starts the link, so the channel is there from the first byte
    // received.
    other_side.with_link([&](Link& link) {
        channel = std::make_unique<TlsCryptoChannel>(link);
        return 0;
    });
    if (!other_side.connect(socket, std::chrono::seconds(10))) {
        std::fprintf(stderr, "peer tls: cannot connect to %s\n", socket.c_str());
        return kExitFailed;
    }
    // The start of the one retry window that all requests share; it is not renewed for each
    // request.
    const auto connected = std::chrono::steady_clock::now();
    // Also ends early, with false, if the firmware disconnects.
    const bool ready = other_side.wait_until(
        [&](const Link&) { return channel->firmware_ready(); }, kAnswerWithin);
    if (!ready) {
        std::fprintf(stderr, "peer tls: the firmware did not open channel 7\n");
        return kExitFailed;
    }
    bool all_ok = true;
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& request = requests[i];
        std::vector<uint8_t> message;
        // An unreadable message ends the run at once; files written for earlier requests remain.
        if (request.sign && !read_file(request.input, &message)) {
            std::fprintf(stderr, "peer tls: cannot read %s\n", request.input.c_str());
            return kExitFailed;
        }
        TlsCryptoResponse response{};
        for (;;) {
            // Counting and sending happen under one lock, so the answer cannot arrive between
            // them. With two responses already held, before is 2, the wait below ends when the
            // count reaches 3, and the answer is responses()[2]. Ids are not compared, which works
            // because one request is outstanding at a time.
            const size_t before = other_side.with_link([&](Link&) {
                const size_t count = channel->responses().size();
                request.sign ? channel->request_signature(request.key_id, message)
                             : channel->request_certificate(request.key_id);
                return count;
            });
            const bool answered = other_side.wait_until(
                [&](const Link&) { return channel->responses().size() > before; }, kAnswerWithin);
            // Ends the whole run: answers are matched by position, so a late one would pass for
            // the next request's.
            if (!answered) {
                std::printf("%s: no answer\n", request.sign ? "sign" : "cert");
                return kExitFailed;
            }
            // Returns a copy made under the lock, since a later response may reallocate the
            // vector.
            response = other_side.with_link([&](Link&) { return channel->responses()[before]; });
            // An internal error 4 seconds after connecting leads to another try; the same answer
            // after 6 seconds is final. Other statuses are final at any time.
            if (response.status != TlsCryptoStatusErrorInternal ||
                std::chrono::steady_clock::now() - connected > kStartWithin) {
                break;
            }
            // Sleeps without the lock, so the link's thread keeps serving the connection
            // meanwhile.
            std::this_thread::sleep_for(kAskAgainAfter);
        }
        std::printf("%s: %s\n", request.sign ? "sign" : "cert", status_name(response.status));
        // A refused request affects the exit code but not the requests after it, and its output
        // file is not touched.
        if (response.status != TlsCryptoStatusOk) {
            all_ok = false;
            continue;
        }
        if (!write_file(request.output, TlsCryptoChannel::body(response))) {
            std::fprintf(stderr, "peer tls: cannot write %s\n", request.output.c_str());
            all_ok = false;
        }
    }
    std::fflush(stdout);
    // Ends the link's thread before channel goes away; being declared after other_side, channel is
    // destroyed first.
    other_side.stop();
    return all_ok ? kExitOk : kExitFailed;
}

}  // namespace peer
