// The simulated central as people reach it: the control socket's `central`
// commands. Each is answered at once ("ok" once applied on the board is
// under way, or "error TEXT"); what the central then learns comes later as
// report lines, all beginning "central ", to every client:
//
//   central scan               advertisers heard ("central found ..."), then
//                              "central scan done N"
//   central connect [ADDRESS]  the last found advertiser, or this one
//   central pair               Just Works pairing, or encryption with the bond
//   central keys               the central's own identity and bonds
//   central discover           services, characteristics and descriptors
//   central read H             a value ("central read H HEX")
//   central write H HEX        a write with response
//   central subscribe H        notifications or indications of H
//   central disconnect
// Notifications and indications arrive as "central notification H HEX" and
// "central indication H HEX"; a disconnection from the other end as
// "central disconnected REASON". H is a handle (decimal or 0x hexadecimal).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace firmware::central_commands {

constexpr const char* kHelp =
    "central scan, central connect [ADDRESS], central pair, central keys, central discover, "
    "central read H, central write H HEX, central subscribe H, central disconnect";

// A line to every control client; any context.
using Report = std::function<void(const std::string& line)>;

// What the commands drive, in board context. Each operation says what came
// of it through `report`, now or later, with lines that begin "central ".
class CentralBackend {
  public:
    virtual ~CentralBackend() = default;
    virtual void scan(const Report& report) = 0;
    virtual void connect(const std::optional<std::string>& address, const Report& report) = 0;
    virtual void pair(const Report& report) = 0;
    virtual void keys(const Report& report) = 0;
    virtual void discover(const Report& report) = 0;
    virtual void read(uint16_t handle, const Report& report) = 0;
    virtual void write(uint16_t handle, const std::vector<uint8_t>& value,
                       const Report& report) = 0;
    virtual void subscribe(uint16_t handle, const Report& report) = 0;
    virtual void disconnect(const Report& report) = 0;
};

// The central the commands drive and where their reports go; before, every
// `central` command is refused.
void attach(CentralBackend* backend, Report report);

// The reply to a control-socket line that is a `central` command (its work
// posted to the board); nothing for any other line.
std::optional<std::string> handle(const std::string& line);

// "AA:BB:CC:DD:EE:FF" for six address bytes, byte 5 first.
std::string format_address(const uint8_t address[6]);
// The reverse; false for any other text.
bool parse_address(const std::string& text, uint8_t address[6]);
std::string hex(const std::vector<uint8_t>& bytes);

}  // namespace firmware::central_commands
