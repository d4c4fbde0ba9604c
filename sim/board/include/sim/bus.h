// The board's bus: routes register accesses of the firmware to device models.
#pragma once

#include <cstdint>
#include <map>

namespace sim {

class BusDevice {
public:
    virtual ~BusDevice() = default;
    // offset is relative to the device's base; size is 1, 2 or 4 bytes.
    virtual uint32_t bus_read(uint32_t offset, unsigned size) = 0;
    virtual void bus_write(uint32_t offset, uint32_t value, unsigned size) = 0;
};

class Bus {
public:
    // Maps [base, base + size) to the device; ranges must not overlap.
    void map(uint32_t base, uint32_t size, BusDevice* device);
    void unmap(uint32_t base);
    // Whether a device answers at the address (DMA tells registers from memory).
    bool mapped(uint32_t address) const { return find(address) != nullptr; }
    // Accesses without taking part in the cost model (used by models and the kernel).
    uint32_t read(uint32_t address, unsigned size);
    void write(uint32_t address, uint32_t value, unsigned size);

private:
    struct Range {
        uint32_t size;
        BusDevice* device;
    };
    const std::pair<const uint32_t, Range>* find(uint32_t address) const;
    std::map<uint32_t, Range> ranges_;
    mutable const std::pair<const uint32_t, Range>* last_ = nullptr;  // the last range hit
};

Bus& bus();

// Every firmware register access (sim_bus_read, sim_bus_write) is a
// preemption point; these two are not (for the kernel and the models).

}  // namespace sim
