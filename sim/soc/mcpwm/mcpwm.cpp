/*
 * Answers the firmware's accesses to the PWM block's registers and works out from the stored
 * values what the outputs would do. Writes land in register copies held by one Mcpwm object, and
 * duty writes are also appended to a trace stamped with board time. Nothing counts here: period,
 * run state and frequency are derived from the registers when a query function is called. Bus
 * accesses need the block's clock gate open, while the queries read the stored state directly. An
 * offset outside the modelled registers aborts the process.
 */
#include "mcpwm.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "gpio.h"
#include "sim/bus.h"
#include "sim/cpu.h"
#include "si91x_mcpwm_regs.h"

namespace sim::soc::mcpwm {
namespace {

// The four timer offsets after the stride count from the start of one timer's block, the others
// from the start of the whole register block.
constexpr uint32_t kTimerBase = __builtin_offsetof(MCPWM_Type, PWM_TIMER);
constexpr uint32_t kTimerStride = sizeof(MCPWM_TIMER_Type);
constexpr uint32_t kTimerPeriod = __builtin_offsetof(MCPWM_TIMER_Type, PWM_TIME_PRD_WR_REG);
constexpr uint32_t kTimerCounter = __builtin_offsetof(MCPWM_TIMER_Type, PWM_TIME_PRD_CNTR_WR_REG);
constexpr uint32_t kTimerParam = __builtin_offsetof(MCPWM_TIMER_Type, PWM_TIME_PRD_PARAM_REG);
constexpr uint32_t kTimerCtrl = __builtin_offsetof(MCPWM_TIMER_Type, PWM_TIME_PRD_CTRL_REG);
constexpr uint32_t kDutyCtrlSet = __builtin_offsetof(MCPWM_Type, PWM_DUTYCYCLE_CTRL_SET_REG);
constexpr uint32_t kDutyCtrlReset = __builtin_offsetof(MCPWM_Type, PWM_DUTYCYCLE_CTRL_RESET_REG);
constexpr uint32_t kDuty = __builtin_offsetof(MCPWM_Type, PWM_DUTYCYCLE_REG_WR_VALUE);
constexpr uint32_t kOpCtrl = __builtin_offsetof(MCPWM_Type, PWM_OP_CTRL_REG);
constexpr uint32_t kOpMode = __builtin_offsetof(MCPWM_Type, PWM_OP_MODE_REG);
constexpr uint32_t kCommon = __builtin_offsetof(MCPWM_Type, PWM_TIME_PRD_COMMON_REG);
constexpr uint32_t kSize = sizeof(MCPWM_Type);

// Indexed by channel; -1 marks a channel without a light pin and must be caught before the value
// reaches gpio().
constexpr std::array<int, kChannels> kLightPins = {7, -1, 11, 15};  // HP pins
constexpr uint32_t kPwmPinFunction = 10;

[[noreturn]] void model_fault(const char* what, uint32_t offset) {
    std::fprintf(stderr, "virtual board: MCPWM %s at offset 0x%03x\n", what, offset);
    std::abort();
}

struct Timer {
    uint32_t period = 0;
    uint32_t counter_start = 0;
    uint32_t param = 0;
    uint32_t ctrl = 0;
};

// Duty values apply at once; the duty-cycle control bits (when a new value
// takes effect) are kept for reading but not modelled.
// Without its clock the block does not answer: a missing gate is a fault
// of the firmware, not something to paper over.
void require_clock() {
    if (!clocks().gate_on(Clocks::GateRegister::M4Reg2, 18)) {
        std::fprintf(stderr, "virtual board: MCPWM accessed with MCPWM_PCLK gated off\n");
        std::abort();
    }
}

class Mcpwm final : public BusDevice {
  public:
    Mcpwm() { bus().map(MCPWM_BASE, kSize, this); }

    uint32_t bus_read(uint32_t offset, unsigned) override {
        require_clock();
        if (uint32_t* reg = timer_register(offset)) {
            return *reg;
        }
        // One 32-bit register per channel, so kDuty + 8 is channel 2.
        if (offset >= kDuty && offset < kDuty + 4 * kChannels) {
            return duty_[(offset - kDuty) / 4];
        }
        switch (offset) {
            // The set and reset addresses are two ways to change one value, so both read back the
            // same bits.
            case kDutyCtrlSet:
            case kDutyCtrlReset:
                return duty_ctrl_;
            case kOpCtrl:
                return op_ctrl_;
            case kOpMode:
                return op_mode_;
            case kCommon:
                return common_;
            default:
                model_fault("read of an unmodelled register", offset);
        }
    }

    void bus_write(uint32_t offset, uint32_t value, unsigned) override {
        require_clock();
        if (uint32_t* reg = timer_register(offset)) {
            // Timer registers from kTimerParam upward keep all 32 bits, those below it only the
            // low 16: a period written as 0x12345 is stored as 0x2345.
            const bool wide = (offset - kTimerBase) % kTimerStride >= kTimerParam;
            *reg = wide ? value : (value & 0xFFFFu);
            return;
        }
        if (offset >= kDuty && offset < kDuty + 4 * kChannels) {
            const auto channel = static_cast<uint8_t>((offset - kDuty) / 4);
            duty_[channel] = static_cast<uint16_t>(value);
            // Records the value after the cut to 16 bits, as duty() would return it. The trace
            // grows until clear_duty_trace() empties it.
            trace_.push_back({clock().now(), channel, duty_[channel]});
            return;
        }
        switch (offset) {
            case kDutyCtrlSet:
                // Only the bits written as 1 change: with 0x5 stored, setting 0x2 gives 0x7, and
                // resetting 0x1 then leaves 0x6.
                duty_ctrl_ |= value;
                return;
            case kDutyCtrlReset:
                duty_ctrl_ &= ~value;
                return;
            case kOpCtrl:
                op_ctrl_ = value;
                return;
            case kOpMode:
                op_mode_ = value;
                return;
            case kCommon:
                common_ = value;
                return;
            default:
                model_fault("write of an unmodelled register", offset);
        }
    }

    // The shared bit is looked up at each query, so the values of timers 1 to 3 stay stored while
    // it is set and count again once it is cleared. The channel must already be in range, which
    // checked() sees to.
    const Timer& timer_of(int channel) const {
        const bool shared = (common_ & PWM_TIME_PRD_USE_0TH_TIMER_ONLY) != 0;
        return timers_[shared ? 0 : channel];
    }

    std::array<Timer, kChannels> timers_{};
    std::array<uint16_t, kChannels> duty_{};
    uint32_t duty_ctrl_ = 0;
    uint32_t op_ctrl_ = 0;
    uint32_t op_mode_ = 0;
    uint32_t common_ = 0;
    std::vector<DutyWrite> trace_;

  private:
    // Turns a bus offset into the field that backs it, for reads and writes alike. Null means the
    // offset lies outside the timers and the caller goes on to the other registers; a gap inside a
    // timer's block aborts. For example, kTimerBase + kTimerStride + kTimerParam yields
    // timers_[1].param.
    uint32_t* timer_register(uint32_t offset) {
        if (offset < kTimerBase || offset >= kTimerBase + kChannels * kTimerStride) {
            return nullptr;
        }
        Timer& timer = timers_[(offset - kTimerBase) / kTimerStride];
        switch ((offset - kTimerBase) % kTimerStride) {
            case kTimerPeriod:
                return &timer.period;
            case kTimerCounter:
                return &timer.counter_start;
            case kTimerParam:
                return &timer.param;
            case kTimerCtrl:
                return &timer.ctrl;
            default:
                model_fault("access to an unmodelled timer register", offset);
        }
    }
};

Mcpwm& model() {
    // Never deleted, because the constructor gave the bus a pointer to this object.
    static Mcpwm* instance = new Mcpwm();
    return *instance;
}

// Its initialiser builds the model, so the registers get mapped without a test calling any query
// first.
[[maybe_unused]] const bool mapped = (model(), true);

// Guards the array accesses by channel; callers that need only the range check drop the result.
const Mcpwm& checked(int channel) {
    if (channel < 0 || channel >= kChannels) {
        std::fprintf(stderr, "virtual board: no MCPWM channel %d\n", channel);
        std::abort();
    }
    return model();
}

}  // namespace

uint16_t period(int channel) {
    return static_cast<uint16_t>(checked(channel).timer_of(channel).period);
}

bool running(int channel) {
    const uint32_t ctrl = checked(channel).timer_of(channel).ctrl;
    return (ctrl & PWM_TIME_PRD_CTRL_RUN_Msk) != 0 &&
           (ctrl & PWM_TIME_PRD_CTRL_CNTR_RESET_Msk) == 0;
}

uint32_t frequency_hz(int channel) {
    const Timer& timer = checked(channel).timer_of(channel);
    // Avoids a division by zero before the firmware has set a period.
    if (timer.period == 0) {
        return 0;
    }
    // The pre-scale field is a power of two, applied as a shift. With a core clock of 160 MHz, a
    // field of 3 and a period of 1000, the result is 160000000 >> 3 = 20000000, divided by 1000 =
    // 20000 Hz; fractions are dropped.
    const uint32_t pre_scale =
        (timer.param & PWM_TIME_PRD_PARAM_PRE_SCALE_Msk) >> PWM_TIME_PRD_PARAM_PRE_SCALE_Pos;
    return (cpu::core_clock_hz() >> pre_scale) / timer.period;
}

int light_pin_function(int channel) {
    checked(channel);
    const int pin = kLightPins[channel];
    return pin < 0 ? -1 : static_cast<int>(gpio().config(Gpio::Bank::Hp, pin).mode);
}

bool drives_light(int channel) {
    checked(channel);
    const int pin = kLightPins[channel];
    // The pin test must come first, as it keeps -1 away from gpio(). The duty value plays no part:
    // a running channel with duty 0 still counts as driving the light.
    return pin >= 0 && running(channel) && !gpio().config(Gpio::Bank::Hp, pin).input &&
           light_pin_function(channel) == static_cast<int>(kPwmPinFunction);
}

uint16_t duty(int channel) {
    return checked(channel).duty_[channel];
}

bool active_high() {
    return (model().op_ctrl_ & PWM_OP_CTRL_POLARITY_HIGH_Msk) != 0;
}

// Refers to the live trace: a later duty write may move its elements, so copy it before letting
// the board run on if old entries are still needed.
const std::vector<DutyWrite>& duty_trace() {
    return model().trace_;
}
void clear_duty_trace() {
    model().trace_.clear();
}

}  // namespace sim::soc::mcpwm
