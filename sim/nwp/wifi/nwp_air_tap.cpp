/*
 * Bridges the simulated air to a Linux TAP interface, so that host programs can exchange Ethernet
 * frames with the station. tap_open() gives the descriptor that tap_attach() needs; from then on a
 * sink writes the station's frames to it, and a detached thread reads the host's frames and posts
 * them to the board.
 */
#include "nwp_air_tap.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "nwp_air.h"
#include "sim/board.h"

namespace sim::nwp::air {
namespace {

constexpr size_t kMaxFrame = 1600;

void read_frames(int fd) {
    std::vector<uint8_t> buffer(kMaxFrame);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + got);
        // Posted because the air may be used only in board context, not from this thread.
        Board::get().post([frame = std::move(frame)] { send_to_station(frame); });
    }
}

}  // namespace

int tap_open(const std::string& ifname, std::string* error) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("/dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq request{};
    // Without IFF_NO_PI, each frame would have a four-byte header in front.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        *error = ifname + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void tap_attach(int fd) {
    on_frame_from_station([fd](const std::vector<uint8_t>& frame) {
        // A full TAP queue loses the frame, as a busy wire would.
        (void)!::write(fd, frame.data(), frame.size());
    });
    std::thread(read_frames, fd).detach();
}

}  // namespace sim::nwp::air
