/*
 * Serves the firmware a repeatable sequence of 32-bit words through a control and a data register.
 * Each word is computed from the seed and its index alone, so the position in the stream is a
 * single counter that also tells how many words were read. The data register takes from the stream
 * only while the enable bit is set, and any access needs the block's clock gate open.
 */
#include "trng.h"

#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "sim/bus.h"
#include "si91x_trng_regs.h"

namespace sim::soc::trng {
namespace {

constexpr uint32_t kCtrl = 0x00;
constexpr uint32_t kRand = 0x04;
constexpr uint32_t kSize = 0x08;

// splitmix64 of the seed and the index: any word of the stream directly.
uint64_t mix(uint64_t z) {
    // Each of these steps can be undone, so different inputs never give the same 64-bit result.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

[[noreturn]] void model_fault(const char* what, uint32_t offset) {
    std::fprintf(stderr, "virtual board: TRNG %s at offset 0x%02x\n", what, offset);
    std::abort();
}

// Without its clock the block does not answer: a missing gate is a fault
// of the firmware, not something to paper over.
void require_clock() {
    if (!clocks().gate_on(Clocks::GateRegister::M4Reg1, 22)) {
        std::fprintf(stderr, "virtual board: TRNG accessed with HWRNG_PCLK gated off\n");
        std::abort();
    }
}

class Trng final : public BusDevice {
  public:
    Trng() { bus().map(TRNG_BASE, kSize, this); }

    uint32_t bus_read(uint32_t offset, unsigned) override {
        require_clock();
        switch (offset) {
            case kCtrl:
                return ctrl_;
            case kRand:
                if ((ctrl_ & TRNG_CTRL_ENABLE_Msk) == 0) {
                    // next_ stays put, so once enabled the generator carries on with the word that
                    // was due.
                    ++reads_while_disabled_;
                    return 0;
                }
                return stream_word(seed_, next_++);
            default:
                model_fault("read of an unmodelled register", offset);
        }
    }

    void bus_write(uint32_t offset, uint32_t value, unsigned) override {
        require_clock();
        if (offset != kCtrl) {
            model_fault("write of an unmodelled register", offset);
        }
        // Only the enable bit is kept; other bits written read back as 0.
        const uint32_t ctrl = value & TRNG_CTRL_ENABLE_Msk;
        // Counts changes from off to on, so writing the enable bit twice in a row counts once.
        if (ctrl != 0 && ctrl_ == 0) {
            ++switch_ons_;
        }
        ctrl_ = ctrl;
    }

    uint64_t seed_ = kDefaultSeed;
    uint64_t next_ = 0;
    uint32_t ctrl_ = 0;
    uint64_t reads_while_disabled_ = 0;
    uint64_t switch_ons_ = 0;
};

Trng& model() {
    static Trng* instance = new Trng();
    return *instance;
}

[[maybe_unused]] const bool mapped = (model(), true);

}  // namespace

void set_seed(uint64_t seed) {
    // The enable bit and the counts of switch-ons and disabled reads survive a new seed;
    // words_read() starts again from 0.
    model().seed_ = seed;
    model().next_ = 0;
}

uint32_t stream_word(uint64_t seed, uint64_t index) {
    // The state advances before it is mixed, hence index + 1: word 0 mixes the seed plus one
    // increment, word 2 the seed plus three. The sum wraps at 64 bits, and the upper half of the
    // result becomes the word.
    return static_cast<uint32_t>(mix(seed + (index + 1) * 0x9E3779B97F4A7C15ull) >> 32);
}

bool enabled() {
    return (model().ctrl_ & TRNG_CTRL_ENABLE_Msk) != 0;
}
uint64_t switch_ons() {
    return model().switch_ons_;
}
uint64_t words_read() {
    return model().next_;
}
uint64_t reads_while_disabled() {
    return model().reads_while_disabled_;
}

}  // namespace sim::soc::trng
