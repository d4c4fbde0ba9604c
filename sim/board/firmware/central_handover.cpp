/*
 * Carries the central's exported state through an anonymous memory file. `hand_over` writes the
 * bytes and returns the descriptor, which the caller then owns; `take_back` reads them from the
 * start and closes it, so each descriptor can be taken back once. The content is not interpreted
 * here, only limited in size when read.
 */
#include "central_handover.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ble_aes.h"

namespace firmware::central_handover {
namespace {

namespace smp = sim::nwp::ble::smp;

// Bonds are kept in few hundred bytes; more is not a handover of ours.
constexpr size_t kMaxBytes = 64 * 1024;

// `write` may take only part of the bytes or be interrupted by a signal, so it repeats from `done`
// until all are out.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Rewinds first, because writing left the file offset at the end.
std::optional<std::vector<uint8_t>> read_all(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[512];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file, an error and an oversized file all leave here, so the chunk, which may hold
        // keys, is zeroed on every way out. A negative `got` is caught before the cast.
        if (got <= 0 || bytes.size() + static_cast<size_t>(got) > kMaxBytes) {
            smp::secure_zero(chunk, sizeof(chunk));
            if (got == 0) {
                return bytes;
            }
            wipe(bytes);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

}  // namespace

void wipe(std::vector<uint8_t>& state) {
    // Zeroed before `clear`, which would set the size to 0 and leave the bytes in memory.
    smp::secure_zero(state.data(), static_cast<unsigned>(state.size()));
    state.clear();
}

int hand_over(const std::vector<uint8_t>& state) {
    // Close-on-exec: a caller that wants it to survive an exec must clear that flag first.
    const int fd = ::memfd_create("board-central", MFD_CLOEXEC);
    const bool written = fd >= 0 && write_all(fd, state);
    if (!written) {
        std::fprintf(stderr, "firmware: cannot hand over the central's bonds: %s\n",
                     std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

std::optional<std::vector<uint8_t>> take_back(int fd) {
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> bytes = read_all(fd);
    ::close(fd);
    return bytes;
}

}  // namespace firmware::central_handover
