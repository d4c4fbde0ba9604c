/*
 * Models the encoder's position counter and velocity windows behind their registers. State changes
 * come from two sides: the firmware's register accesses, and clock events that step the knob or
 * end a window. Both meet in the status and mask bits, from which the interrupt line is
 * recomputed. turn() only queues steps, so the position moves when the clock runs them. The delta
 * time must be written before the velocity counter is started, and bus accesses need the block's
 * clock gate open.
 */
#include "qei.h"

#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "sim/bus.h"
#include "sim/cpu.h"
#include "si91x_device.h"

namespace sim::soc::qei {
namespace {

constexpr uint32_t kStatus = __builtin_offsetof(QEI_Type, QEI_STATUS_REG);
constexpr uint32_t kCtrlSet = __builtin_offsetof(QEI_Type, QEI_CTRL_REG_SET);
constexpr uint32_t kCtrlReset = __builtin_offsetof(QEI_Type, QEI_CTRL_REG_RESET);
constexpr uint32_t kInit = __builtin_offsetof(QEI_Type, QEI_CNTLR_INIT_REG);
constexpr uint32_t kPosition = __builtin_offsetof(QEI_Type, QEI_POSITION_CNT_REG);
constexpr uint32_t kIntrStatus = __builtin_offsetof(QEI_Type, QEI_INTR_STS_REG);
constexpr uint32_t kIntrAck = __builtin_offsetof(QEI_Type, QEI_INTR_ACK_REG);
constexpr uint32_t kIntrMask = __builtin_offsetof(QEI_Type, QEI_INTR_MASK_REG);
constexpr uint32_t kIntrUnmask = __builtin_offsetof(QEI_Type, QEI_INTR_UNMASK_REG);
constexpr uint32_t kClkFreq = __builtin_offsetof(QEI_Type, QEI_CLK_FREQ_REG);
constexpr uint32_t kDeltaTime = __builtin_offsetof(QEI_Type, QEI_DELTA_TIME_REG);
constexpr uint32_t kVelocity = __builtin_offsetof(QEI_Type, QEI_VELOCITY_REG);
constexpr uint32_t kVelocityCmp = __builtin_offsetof(QEI_Type, QEI_VELOCITY_CMP_REG);
constexpr uint32_t kPositionMatch = __builtin_offsetof(QEI_Type, QEI_POSITION_MATCH_REG);
constexpr uint32_t kSize = sizeof(QEI_Type);

[[noreturn]] void model_fault(const char* what, uint32_t value) {
    std::fprintf(stderr, "virtual board: QEI %s 0x%02x\n", what, value);
    std::abort();
}

// Without its clock the block does not answer: a missing gate is a fault
// of the firmware, not something to paper over.
void require_clock() {
    if (!clocks().gate_on(Clocks::GateRegister::M4Reg2, 17)) {
        std::fprintf(stderr, "virtual board: QEI accessed with QEI_PCLK gated off\n");
        std::abort();
    }
}

class Qei final : public BusDevice {
  public:
    Qei() { bus().map(QEI_BASE, kSize, this); }

    uint32_t bus_read(uint32_t offset, unsigned) override {
        require_clock();
        switch (offset) {
            case kStatus:
                return up_ ? QEI_STATUS_POSITION_CNTR_DIRECTION_Msk : 0;
            case kCtrlSet:
            case kCtrlReset:
                return ctrl_;
            case kInit:
                return init_;
            case kPosition:
                return position_;
            case kIntrStatus:
                return status_;
            case kIntrMask:
                return mask_;
            case kClkFreq:
                return clk_freq_;
            case kDeltaTime:
                return delta_time_;
            case kVelocity:
                return velocity_;
            case kVelocityCmp:
                return velocity_cmp_;
            case kPositionMatch:
                return position_match_;
            default:
                model_fault("read of an unmodelled register at offset", offset);
        }
    }

    void bus_write(uint32_t offset, uint32_t value, unsigned) override {
        require_clock();
        switch (offset) {
            case kCtrlSet: {
                // Only the change from stopped to running starts a window. Setting the bit again
                // while running would otherwise begin a second chain of window events, and
                // window_event_ can hold just one of them for cancelling.
                const bool was = velocity_running();
                ctrl_ |= value;
                if (!was && velocity_running()) {
                    start_windows();
                }
                return;
            }
            case kCtrlReset: {
                const bool was = velocity_running();
                ctrl_ &= ~value;
                if (was && !velocity_running()) {
                    // Drops the window in progress without a velocity interrupt; velocity_ keeps
                    // the result of the last complete window.
                    clock().cancel(window_event_);
                }
                return;
            }
            case kInit:
                // Kept for reading only: step() rolls over at the full 32 bits whatever this
                // holds.
                init_ = value;
                return;
            case kPosition:
                // Moves the counter without a match or rollover check; those events come from
                // step() alone.
                position_ = value;
                return;
            case kIntrAck:
                // Writing 1 clears a status bit. This case and the two mask cases break instead of
                // returning, so that the line is recomputed below.
                status_ &= ~value;
                break;
            case kIntrMask:
                mask_ |= value & QEI_INTR_ALL_Msk;
                break;
            case kIntrUnmask:
                mask_ &= ~value;
                break;
            case kClkFreq:
                clk_freq_ = value & QEI_CLK_FREQ_Msk;
                return;
            case kDeltaTime:
                // A window already running keeps its old length; the new value applies from the
                // next one. A 0 written meanwhile aborts when that next window is started.
                delta_time_ = value;
                return;
            case kVelocityCmp:
                velocity_cmp_ = value;
                return;
            case kPositionMatch:
                position_match_ = value;
                return;
            default:
                model_fault("write of an unmodelled register at offset", offset);
        }
        update_line();
    }

    // Moves the counter by one; direction is 1 or -1. The cast makes -1 into 0xFFFFFFFF, and
    // unsigned wrap-around turns the addition into a subtraction: 5 becomes 4.
    void step(int32_t direction) {
        // Needed for the downward rollover, which happens on leaving 0, while the upward one
        // happens on arriving at 0.
        const uint32_t before = position_;
        position_ += static_cast<uint32_t>(direction);
        up_ = direction > 0;
        // Counts steps in either direction, so three up and two down in a window give a velocity
        // of 5.
        ++window_counts_;
        // The counter rolls over at both ends of its range.
        if ((up_ && position_ == 0) || (!up_ && before == 0)) {
            status_ |= QEI_INTR_POSITION_CNTR_RESET_Msk;
        }
        // The match register starts at 0, so a step from 1 down to 0 matches even if the firmware
        // never wrote it, and a step up from 0xFFFFFFFF sets both the rollover and the match bit.
        if (position_ == position_match_) {
            status_ |= QEI_INTR_POSITION_MATCH_Msk;
        }
        update_line();
    }

    bool velocity_running() const { return (ctrl_ & QEI_CTRL_START_VELOCITY_CNTR_Msk) != 0; }

    Time window() const { return static_cast<Time>(delta_time_) * kMicrosecond; }

    uint32_t ctrl_ = 0;
    uint32_t init_ = 0;
    uint32_t position_ = 0;
    uint32_t status_ = 0;
    // Everything starts masked: events gather in status_, but the line stays low until the
    // firmware unmasks them.
    uint32_t mask_ = QEI_INTR_ALL_Msk;
    uint32_t clk_freq_ = 0;
    uint32_t delta_time_ = 0;
    uint32_t velocity_ = 0;
    uint32_t velocity_cmp_ = 0;
    uint32_t position_match_ = 0;
    bool up_ = true;

  private:
    void start_windows() {
        // A window of length 0 would re-arm itself forever without board time passing.
        if (delta_time_ == 0) {
            model_fault("velocity counter started with a delta time of", delta_time_);
        }
        window_counts_ = 0;
        window_event_ = clock().schedule_in(window(), [this] { end_window(); });
    }

    // Publishes the finished window's count before start_windows() zeroes it, then runs the next
    // window. The comparison is strict: with a compare value of 4, a count of 3 raises the
    // less-than event and 4 does not; a compare value of 0 never raises it.
    void end_window() {
        velocity_ = window_counts_;
        status_ |= QEI_INTR_VELOCITY_COMP_OVER_Msk;
        if (velocity_ < velocity_cmp_) {
            status_ |= QEI_INTR_VELOCITY_LESS_THAN_Msk;
        }
        start_windows();
        update_line();
    }

    // The line follows the level of the unmasked status bits, so it stays high until each of them
    // is acknowledged or masked.
    void update_line() { cpu::set_irq_line(QEI_IRQn, (status_ & ~mask_ & QEI_INTR_ALL_Msk) != 0); }

    uint32_t window_counts_ = 0;
    EventId window_event_ = 0;
};

Qei& model() {
    static Qei* instance = new Qei();
    return *instance;
}

[[maybe_unused]] const bool mapped = (model(), true);

// Queues one step at a time, each event scheduling the rest with the count reduced by one: three
// steps at pace p fall at p, 2p and 3p. A second turn() before the end runs as its own chain
// beside the first.
void schedule_steps(int32_t direction, uint32_t count, Time pace) {
    if (count == 0) {
        return;
    }
    if (pace == 0) {
        // One event makes all the steps, so their status bits add up before any other clock event
        // runs.
        clock().schedule_in(0, [direction, count] {
            for (uint32_t i = 0; i < count; ++i) {
                model().step(direction);
            }
        });
        return;
    }
    clock().schedule_in(pace, [direction, count, pace] {
        model().step(direction);
        schedule_steps(direction, count - 1, pace);
    });
}

}  // namespace

void turn(int32_t steps, Time pace) {
    // Widened to 64 bits before negating, because -2147483648 has no positive counterpart in
    // int32_t; its count, 2147483648, fits in uint32_t.
    const uint32_t count = steps < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(steps))
                                     : static_cast<uint32_t>(steps);
    schedule_steps(steps < 0 ? -1 : 1, count, pace);
}

uint32_t position() {
    return model().position_;
}
bool counting_up() {
    return model().up_;
}
bool velocity_counter_running() {
    return model().velocity_running();
}
// Worked out from the register as it stands, so after a rewrite it can differ from the window
// still running.
Time velocity_window() {
    return model().window();
}
uint32_t interrupt_status() {
    return model().status_;
}
uint32_t interrupt_mask() {
    return model().mask_;
}

}  // namespace sim::soc::qei
