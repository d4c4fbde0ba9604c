/*
 * Moves the air's access points through an anonymous memory file as text. hand_over() encodes the
 * current list, one line of eight fields for each access point, and returns the descriptor;
 * take_back() reads it from the start, closes it, decodes the text and adds the results to the
 * air. Decoding is all or nothing: one malformed line rejects the lot. Text buffers that held pass
 * phrases are wiped along the way, so new code that copies them should do the same.
 */
#include "air_handover.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace firmware::air_handover {
namespace {

namespace air = sim::nwp::air;

// The pass phrases pass through these buffers: wiped before they are freed.
void wipe(std::string& text) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // about to be freed.
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[i] = 0;
    }
    text.clear();
}

// Spaces and line breaks in a name would split the fields, so each byte becomes two digits: "Bar"
// turns into "x426172", and an empty text into "x".
std::string hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "x";  // never empty, so a field is never missing
    for (const char c : text) {
        // Without the cast a byte above 0x7F could be negative and index outside the table.
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

std::optional<std::string> unhex(const std::string& text) {
    // The x plus whole pairs always gives an odd length, so an even one means a digit is missing.
    if (text.empty() || text[0] != 'x' || text.size() % 2 == 0) {
        return std::nullopt;
    }
    std::string out;
    for (size_t i = 1; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        // strtol() would accept a sign or a space in front, as in "+1", so the first character
        // must be a hex digit. In "0x" it stops at the x, and the end check refuses the pair.
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
    }
    return out;
}

bool number(const std::string& text, long low, long high, long* value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtol() sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    *value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && *value >= low && *value <= high;
}

std::string encode_one(const air::AccessPoint& ap) {
    std::ostringstream out;
    // The casts matter for 8-bit fields, which a stream would otherwise write as characters. SSID
    // "ab", security 3, no pass phrase, -50 dBm, channel 3 and nothing else set gives "x6162 3 x
    // -50 3 - 0 -".
    out << hex(ap.ssid) << ' ' << unsigned(ap.security) << ' ' << hex(ap.passphrase) << ' '
        << int(ap.rssi_dbm) << ' ' << unsigned(ap.channel) << ' ';
    if (ap.bssid) {
        out << hex(std::string(ap.bssid->begin(), ap.bssid->end()));
    } else {
        out << '-';
    }
    out << ' ' << (ap.silent ? 1 : 0) << ' ';
    if (ap.join_status) {
        out << *ap.join_status;
    } else {
        out << '-';
    }
    out << '\n';
    return out.str();
}

bool decode_bssid(const std::string& field, std::optional<air::Mac>* bssid) {
    // A dash means that no BSSID was set, which is valid and leaves the optional empty.
    if (field == "-") {
        return true;
    }
    std::optional<std::string> bytes = unhex(field);
    if (!bytes || bytes->size() != 6) {
        return false;
    }
    *bssid = air::Mac{};
    std::memcpy((*bssid)->data(), bytes->data(), 6);
    return true;
}

std::optional<air::AccessPoint> decode_one(const std::string& line) {
    std::istringstream in(line);
    std::string f[8];
    for (std::string& field : f) {
        if (!(in >> field)) {
            return std::nullopt;
        }
    }
    air::AccessPoint ap;
    std::optional<std::string> ssid = unhex(f[0]);
    std::optional<std::string> passphrase = unhex(f[2]);
    long security = 0, rssi = 0, channel = 0, silent = 0, status = 0;
    std::string rest;
    // Trying to read a ninth field must fail, so a line with extra text is refused. The numeric
    // limits match the types that the values are cast to below.
    bool ok = ssid && passphrase && !(in >> rest) && number(f[1], 0, 255, &security) &&
              number(f[3], -128, 127, &rssi) && number(f[4], 0, 255, &channel) &&
              decode_bssid(f[5], &ap.bssid) && number(f[6], 0, 1, &silent) &&
              (f[7] == "-" || number(f[7], 0, 0xFFFFFFFFL, &status));
    // Wiped before the result is examined, so that both ways out are covered.
    wipe(f[2]);
    if (!ok) {
        if (passphrase) {
            wipe(*passphrase);
        }
        return std::nullopt;
    }
    ap.ssid = *ssid;
    ap.passphrase = std::move(*passphrase);
    ap.security = static_cast<uint8_t>(security);
    ap.rssi_dbm = static_cast<int8_t>(rssi);
    ap.channel = static_cast<uint8_t>(channel);
    ap.silent = silent != 0;
    if (f[7] != "-") {
        ap.join_status = static_cast<sl_status_t>(status);
    }
    return ap;
}

// Rewinds first because writing left the file offset at the end. An interrupted read is repeated;
// end of file or another error ends the loop with what was read so far.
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
    std::memset(chunk, 0, sizeof(chunk));
    return text;
}

}  // namespace

std::string encode(const std::vector<air::AccessPoint>& access_points) {
    std::string text;
    for (const air::AccessPoint& ap : access_points) {
        std::string line = encode_one(ap);
        text += line;
        wipe(line);
    }
    return text;
}

// Empty text is a valid, empty list, and differs from the nullopt of a malformed one.
std::optional<std::vector<air::AccessPoint>> decode(const std::string& text) {
    std::vector<air::AccessPoint> access_points;
    std::istringstream in(text);
    std::string line;
    bool ok = true;
    while (ok && std::getline(in, line)) {
        std::optional<air::AccessPoint> ap = decode_one(line);
        ok = ap.has_value();
        if (ok) {
            access_points.push_back(std::move(*ap));
        }
        wipe(line);
    }
    if (!ok) {
        // The lines before the bad one were already decoded, so their pass phrases are wiped
        // before the list is dropped.
        for (air::AccessPoint& ap : access_points) {
            wipe(ap.passphrase);
        }
        return std::nullopt;
    }
    return access_points;
}

// The caller owns the returned descriptor, and -1 means failure. MFD_CLOEXEC closes it on exec, so
// the flag must be cleared first if a new program image is to read it.
int hand_over() {
    std::string text = encode(air::access_points());
    const int fd = ::memfd_create("board-air", MFD_CLOEXEC);
    // A short write counts as a failure, since the list would arrive cut off.
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    wipe(text);
    if (!written) {
        std::fprintf(stderr, "firmware: cannot hand over the air's access points: %s\n",
                     std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Takes ownership of the descriptor and closes it whatever the outcome. On false nothing has been
// added to the air.
bool take_back(int fd) {
    std::string text = read_all(fd);
    ::close(fd);
    std::optional<std::vector<air::AccessPoint>> access_points = decode(text);
    wipe(text);
    if (!access_points) {
        return false;
    }
    for (air::AccessPoint& ap : *access_points) {
        air::add(std::move(ap));
    }
    return true;
}

}  // namespace firmware::air_handover
