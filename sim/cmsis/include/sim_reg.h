/*
 * The register seam of the host build. A device register is a member of a
 * device structure placed at the chip's address, as on the device; on the
 * host the member is a proxy whose loads and stores go to the virtual
 * board's bus, which routes them to the device model at that address. The
 * proxy never touches the memory it appears to occupy.
 */
#ifndef SIM_REG_H
#define SIM_REG_H

#include <stdint.h>

#if defined(__arm__)
/* On the chip a register is the memory it occupies. */
#ifdef __cplusplus
namespace sim {
template <typename T>
using Reg = volatile T;
using Reg8 = Reg<uint8_t>;
using Reg16 = Reg<uint16_t>;
using Reg32 = Reg<uint32_t>;
}  // namespace sim
#endif
#else
#ifdef __cplusplus
extern "C" {
#endif
/* Each access is a point where the board's time advances and pending
 * interrupts are taken. size is 1, 2 or 4 bytes. */
uint32_t sim_bus_read(uint32_t address, unsigned size);
void sim_bus_write(uint32_t address, uint32_t value, unsigned size);
#ifdef __cplusplus
}

namespace sim {

template <typename T>
class Reg {
public:
    Reg() = delete;
    Reg(const Reg&) = delete;

    operator T() const { return static_cast<T>(sim_bus_read(address(), sizeof(T))); }
    Reg& operator=(T value) {
        sim_bus_write(address(), static_cast<uint32_t>(value), sizeof(T));
        return *this;
    }
    Reg& operator=(const Reg& other) { return *this = static_cast<T>(other); }
    Reg& operator|=(T bits) { return *this = static_cast<T>(static_cast<T>(*this) | bits); }
    Reg& operator&=(T bits) { return *this = static_cast<T>(static_cast<T>(*this) & bits); }
    Reg& operator^=(T bits) { return *this = static_cast<T>(static_cast<T>(*this) ^ bits); }

private:
    uint32_t address() const {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    }
    T layout_;  // gives the member its size in the device structure
};

using Reg8 = Reg<uint8_t>;
using Reg16 = Reg<uint16_t>;
using Reg32 = Reg<uint32_t>;

}  // namespace sim

#endif
#endif /* __arm__ */

#ifdef __cplusplus
static_assert(sizeof(sim::Reg32) == 4 && sizeof(sim::Reg8) == 1, "registers keep their width");
#endif

#endif /* SIM_REG_H */
