/*
 * Turns light commands given as text into StatusLightsCommand messages and prints the input events
 * that arrive. Program options and lines on standard input share light_command() and
 * brightness_command(), which print the reason when they refuse a text. parse_device_option()
 * collects the commands that the DeviceChannels constructor later queues, while poll_stdin()
 * gathers lines across calls and hands each to command(). The protocol objects are created, used
 * for sending and destroyed inside SocketPeer::with_link().
 */
#include "peer_device_cli.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace peer {
namespace {

// Longer lines are cut, not split: poll_stdin() drops what exceeds this until the newline comes.
constexpr size_t kMaxStdinLine = 255;

// "PRESET[,RRGGBB]" or "PRESET [RRGGBB]" as words.
bool light_command(const std::string& preset_name, const std::string& colour_text,
                   StatusLightsCommand* command) {
    const std::optional<StatusLightsPreset> preset = parse_preset(preset_name);
    if (!preset) {
        std::fprintf(stderr, "peer: unknown light preset %s\n", preset_name.c_str());
        return false;
    }
    std::optional<Color> colour = Color{255, 255, 255, 255};
    // Empty text means that no colour was given and keeps white, so "static," with nothing after
    // the comma is accepted too.
    if (!colour_text.empty()) {
        colour = parse_color(colour_text);
        if (!colour) {
            std::fprintf(stderr, "peer: a colour is RRGGBB in hexadecimal, not %s\n",
                         colour_text.c_str());
            return false;
        }
    }
    *command = status_lights_command_run_preset(*preset, *colour);
    return true;
}

bool brightness_command(const std::string& text, StatusLightsCommand* command) {
    char* end = nullptr;
    // strtol() reports overflow through errno but does not reset it on success, so an old error
    // would refuse a good number.
    errno = 0;
    const long percent = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, as strtol() gives 0 for it with end at the terminator, which
    // would pass as brightness 0. Trailing text such as "50%" fails because end stops at the
    // percent sign.
    if (text.empty() || errno != 0 || *end != '\0' || percent < 0 ||
        percent > static_cast<long>(STATUS_LIGHTS_BRIGHTNESS_MAX)) {
        std::fprintf(stderr, "peer: the brightness is 0 to 100, not %s\n", text.c_str());
        return false;
    }
    *command = status_lights_command_set_brightness(static_cast<uint8_t>(percent));
    return true;
}

}  // namespace

// The return value says whether the option was taken, not whether it was good; ok is written only
// when it was taken.
bool parse_device_option(ProgramArgs& args, DeviceOptions* options, bool* ok) {
    if (!args.is("--light") && !args.is("--brightness")) {
        return false;
    }
    std::string value;
    *ok = args.value(&value);
    if (!*ok) {
        return true;
    }
    StatusLightsCommand command = {};
    if (args.is("--light")) {
        // Without a comma, find() gives npos and substr(0, npos) takes the whole value as the
        // preset. "blink,FF0000" is split into "blink" and "FF0000".
        const size_t comma = value.find(',');
        const std::string preset = value.substr(0, comma);
        const std::string colour = comma == std::string::npos ? "" : value.substr(comma + 1);
        *ok = light_command(preset, colour, &command);
    } else {
        *ok = brightness_command(value, &command);
    }
    if (*ok) {
        options->light_commands.push_back(command);
    }
    return true;
}

void print_device_usage(FILE* out) {
    std::fprintf(out,
                 "  --light PRESET[,RRGGBB]  run a light preset (off, static, fade, rainbow,\n"
                 "                   blink, notification) in a colour (hex, default FFFFFF)\n"
                 "  --brightness PERCENT  set the light's brightness, 0 to 100\n"
                 "                   (light commands go out once the firmware opens channel 3,\n"
                 "                   in the order given; while running, standard input takes\n"
                 "                   \"light PRESET [RRGGBB]\" and \"brightness PERCENT\" lines)\n"
                 "Input events are printed as they arrive: \"input button Ok press\".\n");
}

DeviceChannels::DeviceChannels(SocketPeer& peer, const DeviceOptions& options) : peer_(peer) {
    peer_.with_link([&](Link& link) {
        input_ = std::make_unique<InputEvents>(link);
        input_->set_handler([](const InputCommonEvent& event) {
            std::printf("input %s\n", describe(event).c_str());
            // Output to a pipe is normally block-buffered, so without the flush events would show
            // up late.
            std::fflush(stdout);
        });
        lights_ = std::make_unique<LightCommands>(link);
        // Link::send() keeps these pending in this order until the firmware has opened the
        // channel, so there is no need to wait for it here.
        for (const StatusLightsCommand& command : options.light_commands) {
            lights_->send_message(reinterpret_cast<const uint8_t*>(&command), sizeof(command));
        }
        return 0;
    });
}

DeviceChannels::~DeviceChannels() {
    // The protocols are reset here because the member destructors would run outside with_link(),
    // and ~ChannelProtocol() of the input channel changes the link's handler.
    peer_.with_link([&](Link&) {
        input_.reset();
        lights_.reset();
        return 0;
    });
}

void DeviceChannels::poll_stdin() {
    while (stdin_open_) {
        pollfd fd = {STDIN_FILENO, POLLIN, 0};
        // A closed pipe can report POLLHUP without POLLIN. It must still reach read(), whose 0
        // ends the input.
        if (::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLIN | POLLHUP)) == 0) {
            return;
        }
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // At end of file poll() goes on reporting the descriptor as ready, so the flag stops
            // this loop and makes later calls return at once.
            stdin_open_ = false;
            return;
        }
        // One chunk may hold several lines or only part of one; stdin_line_ carries an unfinished
        // line over to the next read or call.
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] == '\n') {
                command(stdin_line_);
                stdin_line_.clear();
            } else if (stdin_line_.size() < kMaxStdinLine) {
                stdin_line_.push_back(chunk[i]);
            }
        }
    }
}

void DeviceChannels::command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    if (words.empty()) {
        return;
    }
    StatusLightsCommand command = {};
    bool valid = false;
    if (words[0] == "light" && (words.size() == 2 || words.size() == 3)) {
        valid = light_command(words[1], words.size() == 3 ? words[2] : "", &command);
    } else if (words[0] == "brightness" && words.size() == 2) {
        valid = brightness_command(words[1], &command);
    } else {
        std::fprintf(stderr,
                     "peer: commands are \"light PRESET [RRGGBB]\" and "
                     "\"brightness PERCENT\"\n");
    }
    if (valid) {
        peer_.with_link([&](Link&) {
            lights_->send_message(reinterpret_cast<const uint8_t*>(&command), sizeof(command));
            return 0;
        });
    }
}

}  // namespace peer
