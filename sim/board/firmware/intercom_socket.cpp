#include "intercom_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/board.h"
#include "uart.h"
#include "unix_listener.h"

namespace firmware {
namespace {

std::mutex write_mutex;

void write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            return;  // the peer is gone: what it misses no longer matters
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

}  // namespace

IntercomSocket::IntercomSocket(std::string path) : path_(std::move(path)) {}

IntercomSocket::~IntercomSocket() {
    if (peer_ >= 0) {
        ::close(peer_);
    }
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

bool IntercomSocket::accept_peer() {
    listener_ = unix_listen(path_, 1);
    if (listener_ < 0) {
        return false;
    }
    std::fprintf(stderr, "firmware: waiting for the other side on %s\n", path_.c_str());
    peer_ = ::accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
}

void IntercomSocket::send_record(RecordKind kind, const uint8_t* payload, uint16_t size) {
    const std::vector<uint8_t> record = intercom_socket::encode_record(kind, payload, size);
    std::lock_guard<std::mutex> lock(write_mutex);
    write_all(peer_, record.data(), record.size());
}

void IntercomSocket::attach_to_board() {
    sim::soc::UartLineEnd& line = sim::soc::intercom_line();
    line.set_recording(false);
    line.on_receive([this](uint8_t value) { send_record(RecordKind::Bytes, &value, 1); });
    line.on_rts_change([this](bool asserted) {
        const uint8_t level = asserted ? 1 : 0;
        send_record(RecordKind::LineLevel, &level, 1);
    });
    const uint8_t level = line.chip_rts_asserted() ? 1 : 0;
    send_record(RecordKind::LineLevel, &level, 1);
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
        if (got <= 0) {
            return;  // the other side left: its line stays where it was
        }
        decoder.feed(
            chunk, static_cast<size_t>(got), [](uint8_t kind, const uint8_t* payload, size_t size) {
                if (kind == static_cast<uint8_t>(RecordKind::Bytes)) {
                    sim::Board::get().post([bytes = std::vector<uint8_t>(payload, payload + size)] {
                        sim::soc::intercom_line().send(bytes.data(), bytes.size());
                    });
                } else if (kind == static_cast<uint8_t>(RecordKind::LineLevel) && size == 1) {
                    const bool asserted = payload[0] != 0;
                    sim::Board::get().post(
                        [asserted] { sim::soc::intercom_line().set_rts(asserted); });
                }
            });
    }
}

}  // namespace firmware
