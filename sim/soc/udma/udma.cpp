/*
 * Models a DMA controller that moves one item for each request() call a device makes. The firmware
 * fills a descriptor table in its own memory, sets the table's base and enables a channel;
 * request() then reads the descriptor, copies an item between memory and bus registers and writes
 * the lowered count back. When the last item has moved, the channel disables itself and its done
 * bit raises the shared interrupt. Enabling a channel also schedules the device's start listener,
 * so a device refused earlier can ask again.
 */
#include "udma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "clock.h"
#include "sim/bus.h"
#include "sim/cpu.h"
#include "si91x_dma_regs.h"

// The firmware image's bounds (GNU ld): static data and the firmware heap lie
// inside; host stacks and host heaps do not.
extern "C" char __executable_start[];
extern "C" char _end[];

namespace sim::soc {
namespace {

constexpr uint32_t kControllerSize = 0x1000;
constexpr uint32_t kDescriptorSize = 16;
// The alternate descriptors follow the 32 primary ones: 32 x 16 = 512 bytes in, which makes the
// whole table 1024 bytes.
constexpr uint32_t kAlternateOffset = Udma::kChannels * kDescriptorSize;
constexpr uint32_t kTableAlignment = 2 * kAlternateOffset;
constexpr unsigned kUdmaGateBit = 6;  // UDMA_HCLK in M4 clock register 2

constexpr uint32_t kCycleStop = 0;
constexpr uint32_t kCycleBasic = 1;
constexpr uint32_t kCycleAuto = 2;
// Smaller increment codes are shift counts: 0, 1 and 2 step by 1, 2 and 4 bytes.
constexpr uint32_t kIncrementNone = 3;

[[noreturn]] void model_fault(const char* text, uint32_t value) {
    std::fprintf(stderr, "virtual board: UDMA0: %s 0x%08x\n", text, value);
    std::abort();
}

// A firmware address as a host pointer; the range must lie in the image.
uint8_t* memory(uint32_t address, uint32_t size) {
    // Firmware addresses are used directly as host addresses, so this relies on the image being
    // linked where 32 bits can reach it. The bounds check stops a bad descriptor before it can
    // touch the host's own memory.
    const uintptr_t start = address;
    if (address == 0 || start < reinterpret_cast<uintptr_t>(__executable_start) ||
        start + size > reinterpret_cast<uintptr_t>(_end)) {
        model_fault("address is neither a register nor firmware memory:", address);
    }
    return reinterpret_cast<uint8_t*>(start);
}

uint32_t load(uint32_t address, uint32_t size) {
    // Registers go through the bus so that the device sees the access: reading a UART's data
    // register here really pops its FIFO.
    if (bus().mapped(address)) {
        return bus().read(address, size);
    }
    // A narrow item fills the low bytes on a little-endian host and the rest stays 0.
    uint32_t value = 0;
    std::memcpy(&value, memory(address, size), size);
    return value;
}

void store(uint32_t address, uint32_t value, uint32_t size) {
    if (bus().mapped(address)) {
        bus().write(address, value, size);
        return;
    }
    std::memcpy(memory(address, size), &value, size);
}

uint32_t cycle_of(uint32_t control) {
    return control & 7u;
}
// The field holds the count less one: 0 stands for one item and 1023 for 1024.
uint32_t items_minus_one(uint32_t control) {
    return (control >> 4) & 0x3FFu;
}
uint32_t src_size(uint32_t control) {
    return (control >> 24) & 3u;
}
uint32_t src_inc(uint32_t control) {
    return (control >> 26) & 3u;
}
uint32_t dst_size(uint32_t control) {
    return (control >> 28) & 3u;
}
uint32_t dst_inc(uint32_t control) {
    return (control >> 30) & 3u;
}

// The controller counts down: the current item lies n items before the end.
uint32_t current_address(uint32_t end, uint32_t increment, uint32_t n) {
    // With byte items, an end of 0x100F and n = 15 the item is at 0x1000; at n = 0 it is at
    // 0x100F, so addresses rise as the count falls. A fixed register address uses no increment.
    return increment == kIncrementNone ? end : end - (n << increment);
}

class ControllerWindow final : public BusDevice {
  public:
    explicit ControllerWindow(Udma* owner) : owner_(owner) {}
    uint32_t bus_read(uint32_t offset, unsigned size) override {
        check(offset, size);
        return owner_->read(offset);
    }
    void bus_write(uint32_t offset, uint32_t value, unsigned size) override {
        check(offset, size);
        owner_->write(offset, value);
    }

  private:
    static void check(uint32_t offset, unsigned size) {
        if (size != 4 || (offset & 3u) != 0) {
            model_fault("access that is not a whole register at offset", offset);
        }
    }
    Udma* owner_;
};

// One plain register outside the controller.
class OutsideRegister final : public BusDevice {
  public:
    // Refers to a field of the Udma object instead of holding a copy. The window is a single
    // register wide, so the offset is not needed.
    explicit OutsideRegister(uint32_t& value) : value_(value) {}
    uint32_t bus_read(uint32_t, unsigned) override { return value_; }
    void bus_write(uint32_t, uint32_t value, unsigned size) override {
        if (size != 4) {
            model_fault("partial write of an M4 register, value", value);
        }
        value_ = value;
    }

  private:
    uint32_t& value_;
};

// Creates the controller during static initialisation, so that its registers are mapped before the
// firmware uses them.
const bool registered = (udma(), true);

}  // namespace

Udma& udma() {
    static Udma* instance = new Udma();
    return *instance;
}

Udma::Udma() {
    bus().map(UDMA0_BASE, kControllerSize, new ControllerWindow(this));
    bus().map(UDMA0_M4_ENABLE_REG_ADDR, 4, new OutsideRegister(m4_enable_reg_));
    bus().map(UDMA0_CHNL_REQ_ENABLE_REG_ADDR, 4, new OutsideRegister(chnl_req_enable_reg_));
}

void Udma::check_clock() const {
    // Guards register accesses by the firmware; request() does not pass through here.
    if (!clocks().gate_on(Clocks::GateRegister::M4Reg2, kUdmaGateBit)) {
        model_fault("register access while its clock (UDMA_HCLK) is gated off; gates",
                    clocks().gates(Clocks::GateRegister::M4Reg2));
    }
}

uint32_t Udma::descriptor_address(int channel) const {
    // Checked when a transfer needs the table, not when the base is written.
    if (ctrl_base_ == 0 || (ctrl_base_ % kTableAlignment) != 0) {
        model_fault("descriptor table not set up or not 1024-byte aligned:", ctrl_base_);
    }
    const bool alternate = ((alternate_ >> channel) & 1u) != 0;
    return ctrl_base_ + (alternate ? kAlternateOffset : 0) +
           static_cast<uint32_t>(channel) * kDescriptorSize;
}

Udma::Descriptor Udma::descriptor(int channel, bool alternate) const {
    const uint32_t address = ctrl_base_ + (alternate ? kAlternateOffset : 0) +
                             static_cast<uint32_t>(channel) * kDescriptorSize;
    Descriptor result{};
    std::memcpy(&result.src_end, memory(address, 4), 4);
    std::memcpy(&result.dst_end, memory(address + 4, 4), 4);
    std::memcpy(&result.control, memory(address + 8, 4), 4);
    return result;
}

uint32_t Udma::remaining(int channel) const {
    // An unset table base counts as nothing left, so asking is allowed before the firmware has set
    // the controller up.
    if (channel < 0 || channel >= kChannels || ctrl_base_ == 0) {
        return 0;
    }
    const uint32_t control = descriptor(channel, ((alternate_ >> channel) & 1u) != 0).control;
    // A count field of 15 in a running cycle means 16 items; a stopped cycle has none, whatever
    // its count field says.
    return cycle_of(control) == kCycleStop ? 0 : items_minus_one(control) + 1;
}

bool Udma::active(int channel) const {
    if (channel < 0 || channel >= kChannels) {
        model_fault("no such channel", static_cast<uint32_t>(channel));
    }
    return master_enable_ && ((enabled_ >> channel) & 1u) != 0 && remaining(channel) != 0;
}

bool Udma::request(int channel) {
    // A refusal is not an error: nothing changes, and the device is expected to ask again, for
    // instance from its start listener.
    if (!active(channel)) {
        return false;
    }
    const uint32_t address = descriptor_address(channel);
    // The descriptor is read afresh for each item, as it lives in firmware memory and holds the
    // only record of progress.
    const uint32_t src_end = load(address, 4);
    const uint32_t dst_end = load(address + 4, 4);
    uint32_t control = load(address + 8, 4);
    const uint32_t cycle = cycle_of(control);
    // Basic and auto-request cycles are treated alike here: one item for each call.
    if (cycle != kCycleBasic && cycle != kCycleAuto) {
        model_fault("cycle type not modelled:", cycle);
    }
    if (src_size(control) != dst_size(control) || src_size(control) > 2) {
        model_fault("source and destination widths differ, control", control);
    }
    const uint32_t n = items_minus_one(control);
    const uint32_t width = 1u << src_size(control);
    const uint32_t item = load(current_address(src_end, src_inc(control), n), width);
    // This may be a write to the very device that made the request, so that device must cope with
    // being entered again before request() returns.
    store(current_address(dst_end, dst_inc(control), n), item, width);

    const uint32_t bit = 1u << channel;
    if (n > 0) {
        // Lowers just the count field, for example from 15 to 14, and keeps widths, increments and
        // cycle type.
        control = (control & ~(0x3FFu << 4)) | ((n - 1) << 4);
    } else {
        // With the cycle type at stop and the enable bit cleared, further requests are refused
        // until the firmware writes a new descriptor and enables the channel again.
        control &= ~7u;  // the cycle is over
        enabled_ &= ~bit;
        done_ |= bit;
    }
    // The descriptor is written back before the interrupt is raised, so a handler finds the final
    // state in memory.
    store(address + 8, control, 4);
    update_irq();
    return true;
}

void Udma::set_start_listener(int channel, std::function<void()> listener) {
    if (channel < 0 || channel >= kChannels) {
        model_fault("no such channel", static_cast<uint32_t>(channel));
    }
    start_listeners_[channel] = std::move(listener);
}

void Udma::update_irq() {
    // One line serves all channels and stays up until the last done bit has been cleared.
    cpu::set_irq_line(kIrq, done_ != 0);
}

uint32_t Udma::read(uint32_t offset) {
    check_clock();
    switch (offset) {
        case 0x000:
            return master_enable_ ? 1u : 0u;
        case 0x008:
            return ctrl_base_;
        case 0x00C:
            return ctrl_base_ + kAlternateOffset;
        case 0x028:
            return enabled_;
        case 0x030:
            return alternate_;
        case 0x0B0:
            return skip_fetch_;
        case 0x0B4:
            return done_;
        case 0x0B8:
            return config_ctrl_;
        default:
            model_fault("read of unmodelled register at offset", offset);
    }
}

void Udma::write(uint32_t offset, uint32_t value) {
    check_clock();
    switch (offset) {
        case 0x004:
            master_enable_ = (value & 1u) != 0;
            return;
        case 0x008:
            ctrl_base_ = value;
            return;
        case 0x028: {
            // Only channels that go from off to on count: with 0x1 enabled, writing 0x3 starts
            // just channel 1.
            const uint32_t started = value & ~enabled_;
            enabled_ |= value;
            for (int channel = 0; channel < kChannels; ++channel) {
                if (((started >> channel) & 1u) != 0 && start_listeners_[channel]) {
                    // Scheduled with no delay instead of being called here, so the listener's
                    // requests run after this register write has finished.
                    clock().schedule_in(0, start_listeners_[channel]);
                }
            }
            return;
        }
        case 0x02C:
            enabled_ &= ~value;
            return;
        case 0x030:
            alternate_ |= value;
            return;
        case 0x034:
            alternate_ &= ~value;
            return;
        case 0x0B0:
            skip_fetch_ = value;
            return;
        case 0x0B4:
            // Writing a 1 clears that channel's done bit; zeros leave the others pending.
            done_ &= ~value;
            update_irq();
            return;
        case 0x0B8:
            config_ctrl_ = value;
            return;
        default:
            model_fault("write of unmodelled register at offset", offset);
    }
}

}  // namespace sim::soc
