// A trivial device model for tests of the register seam: reading COUNT
// counts reads; writing TRIGGER raises an interrupt line after a delay.
#pragma once

#include <cstdint>

#include "sim/bus.h"
#include "sim/clock.h"

namespace sim::testing {

class ProbeDevice final : public BusDevice {
public:
    static constexpr uint32_t kBase = 0x5FFF0000u;
    static constexpr uint32_t kCount = 0x0;    // read: number of reads so far
    static constexpr uint32_t kTrigger = 0x4;  // write: delay in microseconds

    explicit ProbeDevice(int irq);
    ~ProbeDevice() override;

    uint32_t bus_read(uint32_t offset, unsigned size) override;
    void bus_write(uint32_t offset, uint32_t value, unsigned size) override;

    uint32_t reads() const { return reads_; }
    Time raised_at() const { return raised_at_; }

private:
    int irq_;
    uint32_t reads_ = 0;
    Time raised_at_ = kForever;
};

}  // namespace sim::testing
