// The device channels of the `peer` program: input events from channel 0
// are printed as they arrive ("input button Ok press", "input switch Apps",
// "input encoder -1"), and light commands go out on channel 3, from the
// command line (sent once the firmware has opened the channel) and from
// lines on standard input while the program runs:
//
//   --light PRESET[,RRGGBB]    light PRESET [RRGGBB]
//   --brightness PERCENT       brightness PERCENT
//
// PRESET is off, static, fade, rainbow, blink or notification; the colour
// is red, green, blue in hexadecimal (default FFFFFF); PERCENT is 0 to 100.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "peer_input.h"
#include "peer_lights.h"
#include "program_args.h"
#include "peer_socket.h"

namespace peer {

struct DeviceOptions {
    std::vector<StatusLightsCommand> light_commands;  // in the order given
};

// Takes the current option (and its value) when it is a device option:
// true then, with `ok` false when it was refused (said on stderr).
bool parse_device_option(ProgramArgs& args, DeviceOptions* options, bool* ok);
// The option lines of the usage text.
void print_device_usage(FILE* out);

// The channels on a connected peer. Make it after the SocketPeer and let it
// go before (its protocols belong to the link).
class DeviceChannels {
  public:
    DeviceChannels(SocketPeer& peer, const DeviceOptions& options);
    ~DeviceChannels();
    DeviceChannels(const DeviceChannels&) = delete;
    DeviceChannels& operator=(const DeviceChannels&) = delete;

    // Takes the light commands typed so far on standard input, without
    // waiting; call it regularly.
    void poll_stdin();

  private:
    void command(const std::string& line);

    SocketPeer& peer_;
    std::unique_ptr<InputEvents> input_;
    std::unique_ptr<LightCommands> lights_;
    std::string stdin_line_;
    bool stdin_open_ = true;
};

}  // namespace peer
