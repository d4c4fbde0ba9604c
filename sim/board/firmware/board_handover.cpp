/*
 * Carries the board's surroundings from one process image to the next. On the way out, the
 * handover becomes text in a memory file, the listed descriptors lose close-on-exec, an
 * environment variable names the file, and the program executes itself. On the way in,
 * handover_take() follows that variable to the file, decodes it and sets close-on-exec on the
 * descriptors again. Encoder and decoder must agree on the keys, since the decoder skips those it
 * does not know.
 */
#include "board_handover.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace firmware {
namespace {

// At most nine digits are taken, so the value is 999999999 at most and fits an int. The sign is
// checked on the result: "-1" parses as a number but is refused as negative.
bool parse_number(const std::string& text, long* value) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    char* end = nullptr;
    // strtol leaves errno alone on success, so an older error would otherwise look like its own.
    errno = 0;
    *value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && *value >= 0;
}

bool parse_fd(const std::string& text, int* fd) {
    long value = 0;
    if (!parse_number(text, &value)) {
        return false;
    }
    *fd = static_cast<int>(value);
    return true;
}

// A negative descriptor stands for one the handover does not have, so there is nothing to keep and
// that counts as success.
bool keep_across_exec(int fd) {
    if (fd < 0) {
        return true;
    }
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

// Rewinds first, because the inherited descriptor shares its file offset with the writer, which
// left it at the end. A read interrupted by a signal is tried again.
std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    ::lseek(fd, 0, SEEK_SET);
    while ((got = ::read(fd, chunk, sizeof(chunk))) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            text.append(chunk, static_cast<size_t>(got));
        }
    }
    return text;
}

}  // namespace

// Descriptors of -1 are left out and so come back as the default -1. A handover with boot 2 and
// only an air tap at 11 reads "boot 2\nair-tap 11\n".
std::string handover_encode(const Handover& handover) {
    std::ostringstream out;
    out << "boot " << handover.boot << "\n";
    if (handover.intercom_listener >= 0) {
        out << "intercom-listener " << handover.intercom_listener << "\n";
    }
    if (handover.control_listener >= 0) {
        out << "control-listener " << handover.control_listener << "\n";
    }
    for (const int client : handover.control_clients) {
        out << "control-client " << client << "\n";
    }
    if (handover.access_points >= 0) {
        out << "access-points " << handover.access_points << "\n";
    }
    if (handover.air_tap >= 0) {
        out << "air-tap " << handover.air_tap << "\n";
    }
    if (handover.central_bonds >= 0) {
        out << "central-bonds " << handover.central_bonds << "\n";
    }
    for (const std::string& fault : handover.spent_faults) {
        out << "spent-fault " << fault << "\n";
    }
    return out.str();
}

std::optional<Handover> handover_decode(const std::string& text) {
    Handover handover;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The value is everything after the first space, so the name of a spent fault may itself
        // contain spaces. "boot" and "boot " are both refused for want of a value.
        const size_t space = line.find(' ');
        if (line.empty() || space == std::string::npos || space + 1 == line.size()) {
            return std::nullopt;
        }
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        long number = 0;
        bool ok = true;
        if (key == "boot") {
            ok = parse_number(value, &number) && number >= 1;
            handover.boot = static_cast<unsigned>(number);
        } else if (key == "intercom-listener") {
            ok = parse_fd(value, &handover.intercom_listener);
        } else if (key == "control-listener") {
            ok = parse_fd(value, &handover.control_listener);
        } else if (key == "control-client") {
            // A client that failed to parse is appended as -1, but the check below then discards
            // the whole handover.
            int client = -1;
            ok = parse_fd(value, &client);
            handover.control_clients.push_back(client);
        } else if (key == "access-points") {
            ok = parse_fd(value, &handover.access_points);
        } else if (key == "air-tap") {
            ok = parse_fd(value, &handover.air_tap);
        } else if (key == "central-bonds") {
            ok = parse_fd(value, &handover.central_bonds);
        } else if (key == "spent-fault") {
            handover.spent_faults.insert(value);
        }
        // Any other key belongs to a part of the world this image lacks.
        if (!ok) {
            return std::nullopt;
        }
    }
    return handover;
}

std::optional<Handover> handover_take() {
    const char* variable = std::getenv(kHandoverVariable);
    if (variable == nullptr) {
        return std::nullopt;
    }
    int fd = -1;
    std::optional<Handover> handover;
    if (parse_fd(variable, &fd)) {
        handover = handover_decode(read_all(fd));
        ::close(fd);
    }
    ::unsetenv(kHandoverVariable);
    if (!handover) {
        std::fprintf(stderr, "firmware: the power cycle's handover (%s=%s) is broken\n",
                     kHandoverVariable, variable);
        std::exit(2);
    }
    // Opened close-on-exec again: kept only by the next handover.
    for (const int kept : handover->control_clients) {
        ::fcntl(kept, F_SETFD, FD_CLOEXEC);
    }
    for (const int kept : {handover->intercom_listener, handover->control_listener,
                           handover->access_points, handover->air_tap, handover->central_bonds}) {
        if (kept >= 0) {
            ::fcntl(kept, F_SETFD, FD_CLOEXEC);
        }
    }
    return handover;
}

void handover_power_cycle(const Handover& handover, char** argv) {
    const std::string text = handover_encode(handover);
    const int file = ::memfd_create("board-handover", 0);  // inherited on purpose
    // A short write counts as a failure too, since the new image would read a truncated handover.
    if (file < 0 || ::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::fprintf(stderr, "firmware: cannot write the power cycle's handover: %s\n",
                     std::strerror(errno));
        return;
    }
    bool kept = keep_across_exec(handover.intercom_listener) &&
                keep_across_exec(handover.control_listener) &&
                keep_across_exec(handover.access_points) && keep_across_exec(handover.air_tap) &&
                keep_across_exec(handover.central_bonds);
    for (const int client : handover.control_clients) {
        // The call comes before `&& kept` so that every client is processed even after an earlier
        // one failed.
        kept = keep_across_exec(client) && kept;
    }
    if (!kept) {
        std::fprintf(stderr,
                     "firmware: cannot keep the board's descriptors across the power cycle\n");
        return;
    }
    ::setenv(kHandoverVariable, std::to_string(file).c_str(), 1);
    // A successful exec discards the stdio buffers with the old image, so pending output must be
    // written out now.
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "firmware: cannot power-cycle (exec): %s\n", std::strerror(errno));
}

}  // namespace firmware
