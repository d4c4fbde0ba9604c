/*
 * Turns a path into a listening Unix stream socket; the old entry at the path is removed before
 * bind, which fails on a name that already exists.
 */
#include "unix_listener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int unix_listen(const std::string& path, int backlog) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too: the terminating zero needs the last byte.
    if (path.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "firmware: socket path too long: %s\n", path.c_str());
        return -1;
    }
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, backlog) != 0) {
        // Reported before close, which could overwrite errno.
        std::fprintf(stderr, "firmware: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (listener >= 0) {
            ::close(listener);
        }
        return -1;
    }
    return listener;
}
