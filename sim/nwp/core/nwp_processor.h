// The simulated network processor: start-up, the command path, the packets
// towards the application core and its interrupt. Its functions (Wi-Fi,
// flash, crypto, Bluetooth LE) are modules that handle their own commands
// and post their own events; the processor only routes.
//
// Everything here runs on the simulated core (firmware context through the
// host interface, or board context from clock events), or on the test's
// thread while the board is paused.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nwp_hif.h"
#include "sim/clock.h"

namespace sim::nwp {

struct Command {
    uint16_t id;
    uint32_t token;
    std::vector<uint8_t> payload;
};

// A function of the processor. Commands are routed to the module that
// registered them; start and stop follow the processor's power.
class Module {
  public:
    virtual ~Module() = default;
    virtual void on_start() {}
    virtual void on_stop() {}
    // The device configuration of every Init command (before it is answered).
    virtual void on_configure(const std::vector<uint8_t>&) {}
};

class Processor {
  public:
    static Processor& get();

    // ---- for modules
    using CommandHandler = std::function<void(Command&)>;
    void add_module(Module& module);
    void on_command(uint16_t id, CommandHandler handler);
    // Answers a command `after` board time from now (dropped if the
    // processor stopped or the caller gave up meanwhile).
    void respond(const Command& command, sl_status_t status, std::vector<uint8_t> data = {},
                 Time after = kDefaultCommandCost);
    void post_event(uint16_t event, sl_status_t status, std::vector<uint8_t> data,
                    Time after = 0);
    void post_frame(std::vector<uint8_t> descriptor_and_frame, Time after = 0);
    bool running() const { return state_ == State::Running; }
    // Work scheduled with this is dropped when the processor stops.
    void schedule(Time after, std::function<void()> action);

    // ---- host interface (nwp_hif.h)
    void power(bool on);
    bool powered() const { return state_ != State::Off; }
    void submit(const NwpHifHeader& header, const uint8_t* payload);
    bool read(NwpHifQueue queue, NwpHifHeader* header, uint8_t* payload, uint32_t capacity);
    bool pending(NwpHifQueue queue, uint32_t* length) const;
    void cancel(uint32_t token);

    // ---- tests
    void set_boot_time(Time time) { boot_time_ = time; }
    // The next `count` calls of the vendor function named `call` return `status`.
    void fail_next(const std::string& call, sl_status_t status, unsigned count = 1);
    sl_status_t take_fault(const std::string& call);
    size_t commands_seen(uint16_t id) const;

    static constexpr Time kDefaultCommandCost = 200 * kMicrosecond;
    static constexpr Time kDefaultBootTime = 150 * kMillisecond;

  private:
    enum class State { Off, Booting, Running };
    struct Packet {
        NwpHifHeader header;
        std::vector<uint8_t> payload;
    };
    Processor() = default;
    void start();
    void stop();
    void push(Packet packet);

    State state_ = State::Off;
    uint64_t epoch_ = 0;  // bumped on every power change: stale events drop
    Time boot_time_ = kDefaultBootTime;
    std::vector<Module*> modules_;
    std::map<uint16_t, CommandHandler> handlers_;
    std::deque<Packet> outgoing_[2];  // by NwpHifQueue
    std::map<uint32_t, bool> cancelled_;
    struct Fault {
        sl_status_t status;
        unsigned count;
    };
    std::map<std::string, Fault> faults_;
    std::map<uint16_t, size_t> commands_seen_;
};

}  // namespace sim::nwp
