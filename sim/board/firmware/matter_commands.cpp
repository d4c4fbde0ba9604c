/*
 * Turns text lines that start with "matter" into calls on the simulated Matter controller.
 * handle() splits and checks the line on the caller's thread, then apply() posts the action into
 * the board and answers at once.
 */
#include "matter_commands.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

#include "matter_controller.h"
#include "sim/board.h"

namespace firmware::matter_commands {
namespace {

namespace controller = sim::matter::controller;

std::vector<std::string> lower_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        for (char& c : word) {
            // The cast to unsigned char matters for bytes above 127, as tolower() is undefined for
            // negative values.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        words.push_back(word);
    }
    return words;
}

// Base 0 takes decimal, hex and octal: "0x10" is 16 and "010" is 8. Trailing text such as "5x" is
// refused, and an overflowing number is clamped by strtol() and then fails the range test.
std::optional<long> number(const std::string& text, long low, long high) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// "ok" says that the action was queued, not that it has run or had an effect.
std::string apply(std::function<void()> action) {
    sim::Board::get().post(std::move(action));
    return "ok";
}

}  // namespace

std::optional<std::string> handle(const std::string& line) {
    const std::vector<std::string> words = lower_words(line);
    // No value means the line is not a matter command at all, as opposed to an error text for a
    // bad one.
    if (words.empty() || words[0] != "matter") {
        return std::nullopt;
    }
    const std::string command = words.size() > 1 ? words[1] : "";
    // The word count must fit exactly, so "matter pase now" falls through to the error at the end.
    if (words.size() == 2) {
        if (command == "pase") {
            return apply(controller::pase_established);
        }
        if (command == "case") {
            return apply(controller::case_established);
        }
        if (command == "complete") {
            return apply(controller::commissioning_complete);
        }
        if (command == "failsafe") {
            return apply(controller::fail_safe_expired);
        }
    }
    if (words.size() == 3) {
        if (command == "remove") {
            // The range also makes the later cast to uint8_t lossless.
            const std::optional<long> index = number(words[2], 1, 254);
            if (!index) {
                return std::string("error matter remove takes a fabric index, 1..254");
            }
            return apply(
                [index = *index] { controller::remove_fabric(static_cast<uint8_t>(index)); });
        }
        // Any word other than on or off falls through to the general error, which lists the help.
        if (command == "onoff" && (words[2] == "on" || words[2] == "off")) {
            return apply([on = words[2] == "on"] { controller::on_off(on); });
        }
        if (command == "identify") {
            const std::optional<long> seconds = number(words[2], 0, 65535);
            if (!seconds) {
                return std::string("error matter identify takes seconds, 0..65535");
            }
            return apply(
                [seconds = *seconds] { controller::identify(static_cast<uint16_t>(seconds)); });
        }
    }
    return "error unknown matter command (" + std::string(kHelp) + ")";
}

}  // namespace firmware::matter_commands
