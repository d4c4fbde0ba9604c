/*
 * Reads, restores or wipes the firmware's key area from the command line, over the intercom
 * socket. `backup_main` sorts the arguments, connects a `Session` and passes it to the chosen
 * operation. Wipe and write requests go one at a time through `ask`, which waits for the
 * firmware's answer, while `read` gathers a series of messages and joins them into one image. The
 * channel is reached inside the peer's link callbacks and wait predicates. Failures are printed
 * where they are found and become the exit code.
 */
#include "peer_backup_cli.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "peer_crypto_backup.h"
#include "peer_socket.h"

namespace peer {
namespace {

constexpr const char* kDefaultSocket = "intercom.sock";
constexpr auto kLinkWithin = std::chrono::seconds(15);
constexpr auto kAnswerWithin = std::chrono::seconds(10);
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: peer backup read FILE      the key area (20480 bytes) into FILE\n"
                 "       peer backup restore FILE   wipe the key area, then write FILE back\n"
                 "       peer backup wipe           erase the key area\n"
                 "  --socket PATH    the firmware's intercom socket (default %s)\n",
                 kDefaultSocket);
}

// One connection with its backup channel. The channel exists before `connect` is called, so it is
// already attached to the link when the firmware's side opens.
class Session {
  public:
    Session() {
        peer_.with_link([this](Link& link) {
            channel_ = std::make_unique<CryptoBackupChannel>(link);
            return 0;
        });
    }
    // The channel refers to the link, so it is dropped inside `with_link` while `peer_` still
    // exists, rather than by the member destructors.
    ~Session() {
        peer_.with_link([this](Link&) {
            channel_.reset();
            return 0;
        });
    }
    bool connect(const std::string& path) {
        if (!peer_.connect(path, std::chrono::seconds(10))) {
            std::fprintf(stderr, "peer: cannot connect to %s\n", path.c_str());
            return false;
        }
        const uint8_t channel = IntercomChannelIdCryptoBackup;
        // A socket connection alone is not enough: requests have to wait until the firmware has
        // opened this channel.
        if (!peer_.wait_until([channel](const Link& link) { return link.firmware_ready(channel); },
                              kLinkWithin)) {
            std::fprintf(stderr, "peer: the firmware did not open its backup channel\n");
            return false;
        }
        return true;
    }
    // The next answer (Ask or Nack) after `count` messages.
    bool answer(size_t count, uint32_t* cmd) {
        // Messages are kept in a growing list, so with 3 seen before the request the answer is the
        // one at index 3, there once the size exceeds 3.
        if (!peer_.wait_until([&](const Link&) { return channel_->messages().size() > count; },
                              kAnswerWithin)) {
            std::fprintf(stderr, "peer: no answer from the firmware\n");
            return false;
        }
        *cmd = peer_.with_link([&](Link&) { return channel_->messages()[count].cmd; });
        return true;
    }
    bool ask(const char* what, const std::function<void(CryptoBackupChannel&)>& send) {
        // The count is taken before sending. Taken afterwards, it could include a quick answer,
        // and the wait would then look for a message that never comes.
        const size_t count = peer_.with_link([&](Link&) {
            const size_t before = channel_->messages().size();
            send(*channel_);
            return before;
        });
        uint32_t cmd = 0;
        if (!answer(count, &cmd)) {
            return false;
        }
        // Ask is the firmware's go-ahead; any other command counts as a refusal.
        if (cmd != CryptoBackupCmdAsk) {
            std::fprintf(stderr, "peer: the firmware refused the %s\n", what);
            return false;
        }
        return true;
    }
    bool read(std::vector<uint8_t>* image) {
        peer_.with_link([&](Link&) {
            // Earlier messages are removed so that the join sees only what belongs to this read.
            channel_->clear();
            channel_->request(CryptoBackupCmdRead);
            return 0;
        });
        bool complete = false;
        std::string error;
        std::optional<std::vector<uint8_t>> joined;
        peer_.wait_until(
            [&](const Link&) {
                // Each check joins the whole list again, and the last result stays in `joined`
                // after the wait. The time limit covers the entire read, not each message.
                joined = crypto_backup_join_read(channel_->messages(), &complete, &error);
                return complete;
            },
            kAnswerWithin);
        // Without an image, an empty `error` means the messages simply stopped short; otherwise
        // the join's own explanation is printed.
        if (!joined) {
            std::fprintf(stderr, "peer: %s\n", error.empty() ? "the read did not end" : error.c_str());
            return false;
        }
        *image = *joined;
        return true;
    }

  private:
    SocketPeer peer_;
    std::unique_ptr<CryptoBackupChannel> channel_;
};

int read_to(Session& session, const std::string& file) {
    std::vector<uint8_t> image;
    if (!session.read(&image)) {
        return kExitFailed;
    }
    // The file is opened only after a complete read, so a failed one does not truncate an existing
    // backup.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) {
        std::fprintf(stderr, "peer: cannot write %s\n", file.c_str());
        return kExitFailed;
    }
    std::printf("backup read: %zu bytes into %s\n", image.size(), file.c_str());
    return kExitOk;
}

int restore_from(Session& session, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This check comes before the wipe, so a wrong file leaves the keys untouched. A file that
    // cannot be opened yields an empty image and is turned away here too.
    if (image.size() != CRYPTO_BACKUP_AREA_SIZE) {
        std::fprintf(stderr, "peer: %s is not a key area of %u bytes\n", file.c_str(),
                     CRYPTO_BACKUP_AREA_SIZE);
        return kExitFailed;
    }
    if (!session.ask("wipe", [](CryptoBackupChannel& c) { c.request(CryptoBackupCmdUserDataWipe); })) {
        return kExitFailed;
    }
    const auto chunks = crypto_backup_restore_chunks(image);
    // Each chunk is sent only after the previous one was accepted. A failure ends the loop with
    // the area already wiped and the earlier chunks written; a new restore starts again from the
    // wipe.
    for (const auto& [address, bytes] : chunks) {
        if (!session.ask("write", [&](CryptoBackupChannel& c) {
                c.write_request(CryptoBackupCmdWrite, address, bytes.data(),
                                static_cast<uint32_t>(bytes.size()));
            })) {
            return kExitFailed;
        }
    }
    std::printf("backup restored: %zu chunks from %s\n", chunks.size(), file.c_str());
    return kExitOk;
}

}  // namespace

int backup_main(int argc, char** argv) {
    std::string socket = kDefaultSocket;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return kExitOk;
        }
        if (arg == "--socket" && i + 1 < argc) {
            socket = argv[++i];
        } else {
            words.push_back(arg);
        }
    }
    // Exact word counts are required: "read keys.bin" passes, while "read" alone or "wipe
    // keys.bin" prints the usage and returns 2 before any connection is made.
    const bool with_file = words.size() == 2 && (words[0] == "read" || words[0] == "restore");
    const bool wipe = words.size() == 1 && words[0] == "wipe";
    if (!with_file && !wipe) {
        usage(stderr);
        return kExitUsage;
    }
    Session session;
    if (!session.connect(socket)) {
        return kExitFailed;
    }
    if (wipe) {
        if (!session.ask("wipe", [](CryptoBackupChannel& c) { c.request(CryptoBackupCmdUserDataWipe); })) {
            return kExitFailed;
        }
        std::printf("backup wiped\n");
        return kExitOk;
    }
    // Only "read" and "restore" can get this far, so whatever is not "read" is a restore.
    return words[0] == "read" ? read_to(session, words[1]) : restore_from(session, words[1]);
}

}  // namespace peer
