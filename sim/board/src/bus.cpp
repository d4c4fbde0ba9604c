#include "sim/bus.h"

#include <cstdio>
#include <cstdlib>

#include "sim_reg.h"

namespace sim {
namespace {
BusAccessHook access_hook = nullptr;

[[noreturn]] void unmapped(const char* what, uint32_t address) {
    // A register the models don't implement: a gap in the virtual board.
    std::fprintf(stderr, "virtual board: %s of unmapped register 0x%08x\n", what, address);
    std::abort();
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
}

void Bus::unmap(uint32_t base) { ranges_.erase(base); }

const std::pair<const uint32_t, Bus::Range>* Bus::find(uint32_t address) const {
    auto after = ranges_.upper_bound(address);
    if (after == ranges_.begin()) {
        return nullptr;
    }
    auto candidate = std::prev(after);
    if (address - candidate->first >= candidate->second.size) {
        return nullptr;
    }
    return &*candidate;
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

void set_bus_access_hook(BusAccessHook hook) { access_hook = hook; }

}  // namespace sim

extern "C" uint32_t sim_bus_read(uint32_t address, unsigned size) {
    if (sim::access_hook != nullptr) {
        sim::access_hook();
    }
    return sim::bus().read(address, size);
}

extern "C" void sim_bus_write(uint32_t address, uint32_t value, unsigned size) {
    if (sim::access_hook != nullptr) {
        sim::access_hook();
    }
    sim::bus().write(address, value, size);
}
