/*
 * Puts a test peripheral on the simulated bus for as long as the object lives: its count register
 * steps up with each read, and a write to its trigger register pulses an interrupt later.
 */
#include "sim/testing/probe_device.h"

#include "sim/cpu.h"

namespace sim::testing {

ProbeDevice::ProbeDevice(int irq) : irq_(irq) { bus().map(kBase, 0x100, this); }

ProbeDevice::~ProbeDevice() { bus().unmap(kBase); }

uint32_t ProbeDevice::bus_read(uint32_t offset, unsigned) {
    if (offset == kCount) {
        return ++reads_;
    }
    return 0;
}

void ProbeDevice::bus_write(uint32_t offset, uint32_t value, unsigned) {
    if (offset == kTrigger) {
        // The value is a delay in microseconds: 50 pulses the interrupt 50 microseconds from now.
        // The time is noted before the pulse, so it is already set when a handler runs.
        clock().schedule_in(value * kMicrosecond, [this] {
            raised_at_ = clock().now();
            cpu::pulse_irq(irq_);
        });
    }
}

}  // namespace sim::testing
