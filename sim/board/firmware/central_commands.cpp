/*
 * Turns one control-socket line into an operation on the attached central. `handle` splits the
 * line and checks its arguments on the caller's side, then `run` posts the operation to the board
 * and answers "ok" without waiting for it. Bad arguments are therefore refused before anything
 * reaches the central, while whatever the operation finds out comes back through the report
 * function. `attach` has to come first, because the backend and report it stores are picked up by
 * each command.
 */
#include "central_commands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/board.h"

namespace firmware::central_commands {
namespace {

// Not owned: the backend must outlive every operation already posted with it. While it is null,
// `handle` refuses before `run` can dereference it.
CentralBackend* attached_backend = nullptr;
Report attached_report;

// `>>` skips any run of whitespace, so a trailing "\r" or doubled blanks add no word. A blank line
// gives an empty vector, which `handle` checks before it looks at the first word.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

std::string lower(std::string text) {
    for (char& c : text) {
        // `tolower` is undefined for negative values, which a plain char can hold, hence the cast
        // to unsigned first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool parse_handle(const std::string& text, uint16_t* handle) {
    // `strtoul` accepts a minus sign and wraps the result to unsigned, so a negative text could
    // otherwise land inside the handle range.
    if (text.empty() || text[0] == '-') {
        return false;
    }
    char* end = nullptr;
    // `strtoul` sets errno on overflow but does not reset it on success, so a stale value would
    // look like a failure.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // Trailing characters, 0 (never a valid attribute handle) and values over 16 bits are refused,
    // so the narrowing below loses nothing: 0xFFFF passes, 0x10000 does not.
    if (errno != 0 || *end != '\0' || value == 0 || value > 0xFFFF) {
        return false;
    }
    *handle = static_cast<uint16_t>(value);
    return true;
}

// Gives -1 for anything that is not a hexadecimal digit; callers test the sign before they shift.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Bytes as hexadecimal digits, two a byte, an optional "0x" before them.
bool parse_hex(std::string text, std::vector<uint8_t>* bytes) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
    }
    // Checked after the prefix is gone: "0x" alone fails as empty and "486" as half a byte, while
    // "0x00ff" goes on as "00ff".
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    // On a bad digit `bytes` keeps the pairs read so far, so it means something only when the
    // result is true.
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// Runs `operation` on the attached central in board context.
std::string run(std::function<void(CentralBackend&, const Report&)> operation) {
    // Copied into locals and captured by value, because the posted work runs after this function
    // has returned. It uses the pair attached when the command came in, even if `attach` is called
    // in between.
    CentralBackend* backend = attached_backend;
    Report report = attached_report;
    sim::Board::get().post(
        [backend, report, operation = std::move(operation)] { operation(*backend, report); });
    return "ok";
}

// Answers the commands that need a handle. An empty result means the name is none of them, so
// `handle` goes on to its unknown-command error; a known name with wrong arguments gets its own
// error here.
std::optional<std::string> handle_handle_command(const std::string& name,
                                                 const std::vector<std::string>& words) {
    uint16_t handle = 0;
    if (name == "read" || name == "subscribe") {
        if (words.size() != 3 || !parse_handle(words[2], &handle)) {
            return "error central " + name + " takes a handle";
        }
        if (name == "read") {
            return run([handle](CentralBackend& c, const Report& r) { c.read(handle, r); });
        }
        return run([handle](CentralBackend& c, const Report& r) { c.subscribe(handle, r); });
    }
    if (name == "write") {
        std::vector<uint8_t> value;
        if (words.size() != 4 || !parse_handle(words[2], &handle) || !parse_hex(words[3], &value)) {
            return std::string("error central write takes a handle and hexadecimal bytes");
        }
        return run(
            [handle, value](CentralBackend& c, const Report& r) { c.write(handle, value, r); });
    }
    return std::nullopt;
}

}  // namespace

void attach(CentralBackend* backend, Report report) {
    attached_backend = backend;
    attached_report = std::move(report);
}

std::optional<std::string> handle(const std::string& line) {
    const std::vector<std::string> words = words_of(line);
    // Comes before the backend check, so a line meant for something else yields nothing, not an
    // error, even when no central is attached.
    if (words.empty() || lower(words[0]) != "central") {
        return std::nullopt;
    }
    if (attached_backend == nullptr) {
        return std::string("error no central on this board");
    }
    const std::string name = words.size() > 1 ? lower(words[1]) : "";
    // Commands without arguments need exactly two words; "central disconnect now" matches no
    // branch and ends in the unknown-command error.
    const bool alone = words.size() == 2;
    if (name == "scan" && alone) {
        return run([](CentralBackend& c, const Report& r) { c.scan(r); });
    }
    if (name == "connect" && words.size() <= 3) {
        std::optional<std::string> address;
        if (words.size() == 3) {
            uint8_t bytes[6];
            if (!parse_address(words[2], bytes)) {
                return std::string("error central connect takes an address AA:BB:CC:DD:EE:FF");
            }
            // Printed back from the parsed bytes, so the backend sees one spelling:
            // "aa:bb:cc:dd:ee:0f" arrives as "AA:BB:CC:DD:EE:0F".
            address = format_address(bytes);
        }
        return run([address](CentralBackend& c, const Report& r) { c.connect(address, r); });
    }
    if (name == "pair" && alone) {
        return run([](CentralBackend& c, const Report& r) { c.pair(r); });
    }
    if (name == "keys" && alone) {
        return run([](CentralBackend& c, const Report& r) { c.keys(r); });
    }
    if (name == "discover" && alone) {
        return run([](CentralBackend& c, const Report& r) { c.discover(r); });
    }
    if (name == "disconnect" && alone) {
        return run([](CentralBackend& c, const Report& r) { c.disconnect(r); });
    }
    if (std::optional<std::string> reply = handle_handle_command(name, words)) {
        return reply;
    }
    return "error unknown central command (" + std::string(kHelp) + ")";
}

std::string format_address(const uint8_t address[6]) {
    // Seventeen characters and the terminating zero.
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4],
                  address[3], address[2], address[1], address[0]);
    return text;
}

bool parse_address(const std::string& text, uint8_t address[6]) {
    // Six pairs and five colons. With the length fixed, the highest index read below is 16; the
    // colon test is skipped for the last pair, which has none after it.
    if (text.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = i * 3;
        const int high = hex_digit(text[at]);
        const int low = hex_digit(text[at + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[at + 2] != ':')) {
            return false;
        }
        // The first pair goes to byte 5 and the last to byte 0. A later bad pair leaves the array
        // partly filled, so use it only on true.
        address[5 - i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    // No bytes print as "-", so a line built from an empty value still has a word in that place.
    return out.empty() ? "-" : out;
}

}  // namespace firmware::central_commands
