/*
 * Carries the board's intercom UART over a Unix stream socket. Calls go in the order listen(),
 * accept_peer(), attach_to_board(). After that, bytes and RTS changes from the board go out
 * through the RecordWriter, while a reader thread decodes the peer's records and posts them into
 * the board. peer_rts_ and held_ are touched in board context only, so they need no lock, and
 * together they decide the firmware's CTS.
 */
#include "intercom_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "intercom_socket_record.h"
#include "sim/board.h"
#include "uart.h"
#include "unix_listener.h"

namespace firmware {
namespace {

using intercom_socket::RecordKind;

// Little room in the socket itself, so that a peer that stops reading is
// soon held by the line rather than by a deep kernel queue.
constexpr int kSocketSendBuffer = 16 * 1024;

}  // namespace

IntercomSocket::IntercomSocket(std::string path) : path_(std::move(path)) {}

IntercomSocket::~IntercomSocket() {
    // The writer goes first because it uses peer_, which is closed next.
    writer_.reset();
    if (peer_ >= 0) {
        ::close(peer_);
    }
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

bool IntercomSocket::listen(int adopted) {
    listener_ = adopted >= 0 ? adopted : unix_listen(path_, 4);
    return listener_ >= 0;
}

bool IntercomSocket::accept_peer(int stop_fd) {
    std::fprintf(stderr, "firmware: waiting for the other side on %s\n", path_.c_str());
    for (;;) {
        // Without a stop descriptor only the first entry is polled, and the second keeps the zero
        // revents set here, so the test below stays false.
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(fds, stop_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return false;
        }
        // The peer's descriptor is closed on exec, unlike the listener's state, which the Handover
        // carries to the next boot.
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer_ >= 0) {
            ::setsockopt(peer_, SOL_SOCKET, SO_SNDBUF, &kSocketSendBuffer,
                         sizeof(kSocketSendBuffer));
            return true;
        }
        // These errors mean that this one connection came to nothing, for example a peer that gave
        // up between poll() and accept4(), so the wait goes on.
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
            return false;
        }
    }
}

void IntercomSocket::apply_cts() {
    sim::soc::intercom_line().set_rts(peer_rts_ && !held_);
}

void IntercomSocket::attach_to_board(std::function<void()> on_peer_left) {
    on_peer_left_ = std::move(on_peer_left);
    writer_ = std::make_unique<RecordWriter>(peer_, [this](bool held) {
        if (held) {
            held_ = true;  // in board context: the byte just queued filled it
            apply_cts();
        } else {
            // Release is posted to reach board context. holding() is asked again there, because
            // the buffer may have filled up once more before the post runs; clearing held_ blindly
            // would lose that newer hold.
            sim::Board::get().post([this] {
                held_ = writer_->holding();
                apply_cts();
            });
        }
    });
    sim::soc::UartLineEnd& line = sim::soc::intercom_line();
    line.set_recording(false);
    line.on_receive([this](uint8_t value) { writer_->push_bytes(&value, 1); });
    line.on_rts_change([this](bool asserted) { writer_->push_level(asserted); });
    // on_rts_change() reports changes only, so the level the line has now must be sent once by
    // itself.
    writer_->push_level(line.chip_rts_asserted());
    // The detached thread keeps using this object, so it must not be destroyed while the thread
    // runs; main() leaves through end(), without destructors, once it has attached.
    std::thread([this] { reader_loop(); }).detach();
}

void IntercomSocket::reader_loop() {
    intercom_socket::RecordDecoder decoder;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = ::read(peer_, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of stream and a read error both count as the peer having left. The loop returns
        // here, so the callback runs once.
        if (got <= 0) {
            if (on_peer_left_) {
                on_peer_left_();
            }
            return;
        }
        decoder.feed(
            chunk, static_cast<size_t>(got),
            [this](uint8_t kind, const uint8_t* payload, size_t size) {
                if (kind == static_cast<uint8_t>(RecordKind::Bytes)) {
                    // The bytes are copied because the decoder erases its buffer after the sink
                    // returns, while the posted function runs later.
                    sim::Board::get().post([bytes = std::vector<uint8_t>(payload, payload + size)] {
                        sim::soc::intercom_line().send(bytes.data(), bytes.size());
                    });
                } else if (kind == static_cast<uint8_t>(RecordKind::LineLevel) && size == 1) {
                    const bool asserted = payload[0] != 0;
                    sim::Board::get().post([this, asserted] {
                        peer_rts_ = asserted;
                        apply_cts();
                    });
                }
            });
    }
}

}  // namespace firmware
