/*
 * Turns text into changes of the simulated access points, module reports and refused frames. A
 * control-socket line is split word by word, its arguments are checked at once, and the change is
 * posted to the board, so "ok" means accepted and not yet applied. The start-up option uses the
 * same access point parser but adds its result directly. Command words ignore case, while
 * arguments are passed on as typed.
 */
#include "air_commands.h"

#include <cstdlib>

#include "nwp_air.h"
#include "sim/board.h"

namespace firmware::air_commands {
namespace {

namespace air = sim::nwp::air;

// Base 0 lets strtol() accept "0x90" as well as 144. Text after the number is refused, and `value`
// is written only on success. A number too large for a long is clamped by strtol() and then fails
// the range check.
bool parse_number(const std::string& text, long low, long high, long* value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

// "WORD REST": the first word and the text after one space, as typed.
std::pair<std::string, std::string> split_first(const std::string& text) {
    // Only the first space divides, so later ones stay in the rest. An SSID with spaces arrives
    // whole.
    const size_t space = text.find(' ');
    if (space == std::string::npos) {
        return {text, ""};
    }
    return {text.substr(0, space), text.substr(space + 1)};
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

bool add_from_option(const std::string& spec, std::string* error) {
    std::optional<air::AccessPoint> access_point = air::parse(spec, error);
    if (!access_point) {
        return false;
    }
    air::add(std::move(*access_point));
    return true;
}

std::optional<std::string> handle(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    const auto [word, rest] = split_first(text);
    // The whole first word has to match, so "apple" is left for other handlers.
    if (lower(word) != "ap") {
        return std::nullopt;
    }
    const auto [command, arguments] = split_first(rest);
    const std::string name = lower(command);
    if (name == "add") {
        std::string error;
        std::optional<air::AccessPoint> access_point = air::parse(arguments, &error);
        if (!access_point) {
            return "error " + error;
        }
        // The lambda runs after this function has returned, so it owns the access point. It is
        // mutable so that the captured object can be moved out.
        sim::Board::get().post([access_point = std::move(*access_point)]() mutable {
            air::add(std::move(access_point));
        });
        return "ok";
    }
    // Without an SSID this branch is passed over, and the line ends at the unknown-command reply.
    if (name == "remove" && !arguments.empty()) {
        sim::Board::get().post([ssid = arguments] { air::remove(ssid); });
        return "ok";
    }
    if (name == "report") {
        const auto [state_text, reason_text] = split_first(arguments);
        long state = 0;
        long reason = 0;
        if (!parse_number(state_text, 0, 255, &state) || !parse_number(reason_text, 0, 255, &reason)) {
            return std::string("error ap report takes STATE and REASON, 0..255 each");
        }
        sim::Board::get().post([state, reason] {
            air::report(static_cast<uint8_t>(state), static_cast<uint8_t>(reason));
        });
        return "ok";
    }
    if (name == "refuse") {
        long count = 0;
        if (!parse_number(arguments, 0, 1000000, &count)) {
            return std::string("error ap refuse takes a count");
        }
        sim::Board::get().post([count] { air::refuse(static_cast<unsigned>(count)); });
        return "ok";
    }
    return "error unknown ap command (" + std::string(kHelp) + ")";
}

}  // namespace firmware::air_commands
