/*
 * Drains standard input with zero-timeout polls, returning once nothing is waiting; an unfinished
 * line stays in line_ for the next call.
 */
#include "peer_stdin_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace peer {

bool StdinLines::poll(const std::function<void(const std::string&)>& on_line) {
    while (open_) {
        pollfd fd = {STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLIN | POLLHUP)) == 0) {
            return true;
        }
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Text left in line_ without a newline is not passed on.
        if (got <= 0) {
            open_ = false;
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            // Characters past max_line_ are discarded up to the newline, which then starts afresh.
            if (chunk[i] == '\n') {
                on_line(line_);
                line_.clear();
            } else if (chunk[i] != '\r' && line_.size() < max_line_) {
                line_.push_back(chunk[i]);
            }
        }
    }
    return open_;
}

}  // namespace peer
