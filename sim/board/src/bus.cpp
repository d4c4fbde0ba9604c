#include "sim/bus.h"

#include <cstdio>
#include <cstdlib>

#include "sim/compute.h"
#include "sim_reg.h"

namespace sim {
namespace {
[[noreturn]] void unmapped(const char* what, uint32_t address) {
    // A register the models don't implement: a gap in the virtual board.
    std::fprintf(stderr, "virtual board: %s of unmapped register 0x%08x\n", what, address);
    std::abort();
}

// The common path of a register access: its cost, and the stack depth of the
// task that makes it. Accesses from outside the core (a test between runs,
// the board's own code) cost nothing.
inline void access_point() {
    if (!compute::core_thread.counting) {
        return;
    }
    if (compute::note_depth(compute::here())) {
        compute::meter.overflow();
    }
    compute::charge(compute::kRegisterAccessCost);
}

// An interrupt that the access made pending is taken as the access completes,
// before the next statement of the code that made it.
inline void after_access() {
    if (compute::meter.takeable && compute::core_thread.counting) {
        compute::meter.point();
    }
}
}  // namespace

void Bus::map(uint32_t base, uint32_t size, BusDevice* device) {
    auto next = ranges_.lower_bound(base);
    if ((next != ranges_.end() && next->first < base + size) ||
        (next != ranges_.begin() && std::prev(next)->first + std::prev(next)->second.size > base)) {
        std::fprintf(stderr, "virtual board: bus range 0x%08x overlaps\n", base);
        std::abort();
    }
    ranges_[base] = Range{size, device};
    last_ = nullptr;
}

void Bus::unmap(uint32_t base) {
    ranges_.erase(base);
    last_ = nullptr;
}

const std::pair<const uint32_t, Bus::Range>* Bus::find(uint32_t address) const {
    // Polling loops hit one device over and over.
    if (last_ != nullptr && address - last_->first < last_->second.size) {
        return last_;
    }
    auto after = ranges_.upper_bound(address);
    if (after == ranges_.begin()) {
        return nullptr;
    }
    auto candidate = std::prev(after);
    if (address - candidate->first >= candidate->second.size) {
        return nullptr;
    }
    last_ = &*candidate;
    return last_;
}

uint32_t Bus::read(uint32_t address, unsigned size) {
    auto* range = find(address);
    if (range == nullptr) {
        unmapped("read", address);
    }
    return range->second.device->bus_read(address - range->first, size);
}

void Bus::write(uint32_t address, uint32_t value, unsigned size) {
    auto* range = find(address);
    if (range == nullptr) {
        unmapped("write", address);
    }
    range->second.device->bus_write(address - range->first, value, size);
}

Bus& bus() {
    static Bus* the_bus = new Bus();
    return *the_bus;
}

}  // namespace sim

extern "C" uint32_t sim_bus_read(uint32_t address, unsigned size) {
    sim::access_point();
    const uint32_t value = sim::bus().read(address, size);
    sim::after_access();
    return value;
}

extern "C" void sim_bus_write(uint32_t address, uint32_t value, unsigned size) {
    sim::access_point();
    sim::bus().write(address, value, size);
    sim::after_access();
}
