/*
 * Takes commands from the host interface to the handlers that modules registered, and queues
 * answers, events and frames for the application core. A command's handler runs at once inside
 * submit, while what it posts passes through schedule and reaches a queue, with an interrupt
 * pulse, only when the board clock gets there. The epoch counter ties scheduled work to one power
 * cycle, so nothing from before a stop can surface after a restart. The C functions at the end
 * forward to the single Processor instance.
 */
#include "nwp_processor.h"

#include <algorithm>
#include <cstring>

#include "sim/cpu.h"

// The processor's flash (sim/nwp/flash) serves the core only while the
// processor runs; a build without it has no such function.
void nwp_flash_set_available(bool available) __attribute__((weak));

namespace sim::nwp {

Processor& Processor::get() {
    static Processor processor;
    return processor;
}

// Only the address is kept, so a module has to outlive its use here. Modules are started,
// configured and stopped in the order they were added.
void Processor::add_module(Module& module) {
    modules_.push_back(&module);
}

// A second registration for the same id replaces the first.
void Processor::on_command(uint16_t id, CommandHandler handler) {
    handlers_[id] = std::move(handler);
}

// The action carries the epoch in force when it was scheduled. Work scheduled at epoch 1 is
// dropped after a quick off and on, since stop makes it 2 and power makes it 3, even though the
// state is no longer Off.
void Processor::schedule(Time after, std::function<void()> action) {
    const uint64_t epoch = epoch_;
    clock().schedule_in(after, [this, epoch, action = std::move(action)] {
        if (epoch == epoch_ && state_ != State::Off) {
            action();
        }
    });
}

void Processor::respond(const Command& command, sl_status_t status, std::vector<uint8_t> data,
                        Time after) {
    Packet packet{};
    packet.header.kind = NwpPacketKindResponse;
    packet.header.id = command.id;
    packet.header.token = command.token;
    packet.header.status = status;
    packet.header.length = static_cast<uint32_t>(data.size());
    packet.payload = std::move(data);
    schedule(after, [this, packet = std::move(packet)]() mutable {
        // Erasing the token both tests for a cancellation and uses it up: a result of 1 means the
        // caller gave up, and the packet is dropped here.
        if (cancelled_.erase(packet.header.token) == 0) {
            push(std::move(packet));
        }
    });
}

void Processor::post_event(uint16_t event, sl_status_t status, std::vector<uint8_t> data,
                           Time after) {
    Packet packet{};
    packet.header.kind = NwpPacketKindEvent;
    packet.header.id = event;
    packet.header.status = status;
    packet.header.length = static_cast<uint32_t>(data.size());
    packet.payload = std::move(data);
    schedule(after, [this, packet = std::move(packet)]() mutable { push(std::move(packet)); });
}

void Processor::post_frame(std::vector<uint8_t> descriptor_and_frame, Time after) {
    Packet packet{};
    packet.header.kind = NwpPacketKindFrame;
    packet.header.length = static_cast<uint32_t>(descriptor_and_frame.size());
    packet.payload = std::move(descriptor_and_frame);
    schedule(after, [this, packet = std::move(packet)]() mutable { push(std::move(packet)); });
}

void Processor::push(Packet packet) {
    // Card-ready travels with the responses; other events and frames share the second queue and
    // keep their order there.
    const NwpHifQueue queue = packet.header.kind == NwpPacketKindResponse ||
                                      (packet.header.kind == NwpPacketKindEvent &&
                                       packet.header.id == NwpEventCardReady)
                                  ? NwpHifQueueResponses
                                  : NwpHifQueueEvents;
    outgoing_[queue].push_back(std::move(packet));
    cpu::pulse_irq(NWP_HIF_IRQ);
}

void Processor::power(bool on) {
    // Booting counts as powered, so a second power-on during boot neither restarts the boot time
    // nor schedules another start.
    if (on == powered()) {
        return;
    }
    if (!on) {
        stop();
        return;
    }
    // The bump has to come before schedule, which captures the epoch; bumped afterwards, the start
    // would be dropped as stale.
    ++epoch_;
    state_ = State::Booting;
    schedule(boot_time_, [this] { start(); });
}

void Processor::start() {
    // Set before the modules start, so running() already holds inside their on_start. Card-ready
    // is pushed last, after every module has started.
    state_ = State::Running;
    if (nwp_flash_set_available != nullptr) {
        nwp_flash_set_available(true);
    }
    for (Module* module : modules_) {
        module->on_start();
    }
    Packet ready{};
    ready.header.kind = NwpPacketKindEvent;
    ready.header.id = NwpEventCardReady;
    push(std::move(ready));
}

void Processor::stop() {
    // A stop during boot skips on_stop, because on_start has not run yet.
    const bool was_running = state_ == State::Running;
    state_ = State::Off;
    ++epoch_;
    outgoing_[NwpHifQueueResponses].clear();
    outgoing_[NwpHifQueueEvents].clear();
    cancelled_.clear();
    if (was_running) {
        for (Module* module : modules_) {
            module->on_stop();
        }
        if (nwp_flash_set_available != nullptr) {
            nwp_flash_set_available(false);
        }
    }
}

void Processor::submit(const NwpHifHeader& header, const uint8_t* payload) {
    // A null payload gives an empty vector whatever length the header claims. The count below also
    // includes commands that arrive while the processor is off or booting.
    Command command{header.id, header.token,
                    std::vector<uint8_t>(payload, payload + (payload ? header.length : 0))};
    ++commands_seen_[header.id];
    if (state_ != State::Running) {
        return;  // a processor that does not run answers nothing
    }
    if (header.id == NwpCommandInit) {
        for (Module* module : modules_) {
            module->on_configure(command.payload);
        }
    }
    auto handler = handlers_.find(header.id);
    if (handler == handlers_.end()) {
        // An unknown command still gets an answer, so its caller is not left waiting.
        respond(command, SL_STATUS_NOT_SUPPORTED);
        return;
    }
    // The handler must copy whatever it needs later, because the payload is overwritten as soon as
    // it returns.
    handler->second(command);
    // Secrets (pass phrases) travel in payloads: nothing of them stays here.
    std::fill(command.payload.begin(), command.payload.end(), 0);
}

bool Processor::read(NwpHifQueue queue, NwpHifHeader* header, uint8_t* payload,
                     uint32_t capacity) {
    std::deque<Packet>& waiting = outgoing_[queue];
    if (waiting.empty()) {
        return false;
    }
    Packet& packet = waiting.front();
    *header = packet.header;
    // A packet longer than the buffer loses its tail: with 46 bytes waiting and a capacity of 16,
    // the header reports 16 and the other 30 go away with the packet.
    const uint32_t length = std::min(capacity, packet.header.length);
    header->length = length;
    if (length != 0) {
        std::memcpy(payload, packet.payload.data(), length);
    }
    std::fill(packet.payload.begin(), packet.payload.end(), 0);
    waiting.pop_front();
    return true;
}

bool Processor::pending(NwpHifQueue queue, uint32_t* length) const {
    // The length is written only when a packet waits; on false the caller's variable is unchanged.
    if (outgoing_[queue].empty()) {
        return false;
    }
    *length = outgoing_[queue].front().header.length;
    return true;
}

void Processor::cancel(uint32_t token) {
    cancelled_[token] = true;
}

void Processor::fail_next(const std::string& call, sl_status_t status, unsigned count) {
    faults_[call] = {status, count};
}

sl_status_t Processor::take_fault(const std::string& call) {
    auto fault = faults_.find(call);
    if (fault == faults_.end()) {
        return SL_STATUS_OK;
    }
    const sl_status_t status = fault->second.status;
    // With a count of 2, two calls get the status and the third finds no entry and gets
    // SL_STATUS_OK.
    if (--fault->second.count == 0) {
        faults_.erase(fault);
    }
    return status;
}

size_t Processor::commands_seen(uint16_t id) const {
    auto seen = commands_seen_.find(id);
    return seen == commands_seen_.end() ? 0 : seen->second;
}

}  // namespace sim::nwp

extern "C" {

void nwp_hif_power(bool on) {
    sim::nwp::Processor::get().power(on);
}

bool nwp_hif_powered(void) {
    return sim::nwp::Processor::get().powered();
}

void nwp_hif_submit(const NwpHifHeader* header, const void* payload) {
    sim::nwp::Processor::get().submit(*header, static_cast<const uint8_t*>(payload));
}

bool nwp_hif_read(NwpHifQueue queue, NwpHifHeader* header, void* payload, uint32_t capacity) {
    return sim::nwp::Processor::get().read(queue, header, static_cast<uint8_t*>(payload), capacity);
}

bool nwp_hif_pending(NwpHifQueue queue, uint32_t* length) {
    return sim::nwp::Processor::get().pending(queue, length);
}

void nwp_hif_cancel(uint32_t token) {
    sim::nwp::Processor::get().cancel(token);
}

sl_status_t nwp_fault_take(const char* call) {
    return sim::nwp::Processor::get().take_fault(call);
}

}
