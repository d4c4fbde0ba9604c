/*
 * Turns quadrature encoder interrupts into signed position deltas for a callback. At rest the
 * position events are armed; the first one reports the opening movement and hands over to the
 * velocity events, which then report the counts gathered since the previous report. A window below
 * the velocity threshold ends the movement: counter and remembered position return to 0 and the
 * position events are armed again. Interrupt handler and callback setter share one static object,
 * and the callback runs in interrupt context.
 */
#include "qoro_hal_qei.h"

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_bus.h"
#include "qoro_hal_gpio.h"
#include "qoro_hal_interrupt.h"
#include "qoro_hal_resources.h"
#include "si91x_device.h"

namespace {

struct QoroHalQei {
    QoroHalQeiState state;
    uint32_t pos;  // the counter last reported
    QoroHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
};

QoroHalQei qoro_hal_qei = {HalQeiStateIDLE, 0, nullptr, nullptr};

constexpr uint32_t kEncodingMode = 1;
constexpr uint32_t kClockFrequency = 0x1FF;
constexpr uint32_t kVelocityDeltaTime = 10000;  // the window that paces the deltas
constexpr uint32_t kPositionMatch = 1;          // one detent forward from rest
constexpr uint32_t kVelocityCompare = 1;        // a window without a count: stopped

// From rest at 0 a step forward reaches the match at 1. A step back doesn't, so the counter-reset
// event has to cover that direction.
constexpr uint32_t kMoveStarted = QEI_INTR_POSITION_CNTR_RESET_Msk | QEI_INTR_POSITION_MATCH_Msk;
constexpr uint32_t kVelocityEvents =
    QEI_INTR_VELOCITY_LESS_THAN_Msk | QEI_INTR_VELOCITY_COMP_OVER_Msk;

// The whole counter: a 16-bit difference would turn a movement of more
// than 32,767 counts between two reports into one of the other sign.
uint32_t read_position() {
    return QEI->QEI_POSITION_CNT_REG;
}

// A movement too large for one signed 16-bit delta goes as several, each
// with the movement's sign, so that their sum is the movement.
void qoro_hal_qei_report(const QoroHalQei* qei, int32_t delta) {
    // The limit is the same in both directions, so -70,000 goes out as -32,767, -32,767 and
    // -4,466.
    constexpr int32_t kLargest = INT16_MAX;
    // A zero delta makes no call, so movements that cancel out within one window go unreported.
    while (delta != 0) {
        const int32_t step = delta > kLargest ? kLargest : (delta < -kLargest ? -kLargest : delta);
        qei->delta_pos_callback(static_cast<int16_t>(step), qei->context);
        delta -= step;
    }
}

void qoro_hal_qei_process(QoroHalQei* qei, uint32_t pos) {
    // Coming to rest reports nothing; the position returns to 0 to match the counter, which the
    // interrupt handler clears right after.
    if (qei->state == HalQeiStateIDLE) {
        qei->pos = 0;
        return;
    }
    // Unsigned subtraction with a signed result carries a movement across zero: 0xFFFFFFFF - 0
    // becomes -1.
    const auto delta = static_cast<int32_t>(pos - qei->pos);
    if (qei->delta_pos_callback != nullptr) {
        qoro_hal_qei_report(qei, delta);
    }
    // Advances even without a callback, so one set later doesn't receive old movement.
    qei->pos = pos;
}

void qoro_qei_irq_callback(void* context) {
    auto* qei = static_cast<QoroHalQei*>(context);
    const uint32_t status = QEI->QEI_INTR_STS_REG;

    if ((status & kMoveStarted) != 0) {
        if (qei->state == HalQeiStateIDLE) {
            // The state has to leave idle before the report, or qoro_hal_qei_process would drop
            // the opening movement.
            qei->state = HalQeiStateStart;
            qoro_hal_qei_process(qei, read_position());
            // From here on the velocity windows pace the reports, so single position events stay
            // masked until the knob rests.
            QEI->QEI_INTR_MASK_REG = kMoveStarted;
            QEI->QEI_INTR_UNMASK_REG = kVelocityEvents;
            QEI->QEI_CTRL_REG_SET = QEI_CTRL_START_VELOCITY_CNTR_Msk;
            QEI->QEI_INTR_ACK_REG = kVelocityEvents;
        }
        QEI->QEI_INTR_ACK_REG = kMoveStarted;
    }

    if ((status & QEI_INTR_VELOCITY_COMP_OVER_Msk) != 0) {
        qei->state = HalQeiStateRotation;
        qoro_hal_qei_process(qei, read_position());
        QEI->QEI_INTR_ACK_REG = QEI_INTR_VELOCITY_COMP_OVER_Msk;
    }

    if ((status & QEI_INTR_VELOCITY_LESS_THAN_Msk) != 0) {
        qei->state = HalQeiStateIDLE;
        qoro_hal_qei_process(qei, read_position());
        QEI->QEI_CTRL_REG_RESET = QEI_CTRL_START_VELOCITY_CNTR_Msk;
        QEI->QEI_INTR_ACK_REG = kVelocityEvents;
        QEI->QEI_INTR_MASK_REG = kVelocityEvents;
        // The counter has to be 0 before the position events are unmasked, since the match at 1
        // means one detent only when counting starts from rest.
        QEI->QEI_POSITION_CNT_REG = 0;
        QEI->QEI_INTR_UNMASK_REG = kMoveStarted;
    }
}

}  // namespace

void qoro_hal_qei_init(void) {
    qoro_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedLow,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_9);
    qoro_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedLow,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_10);
    qoro_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedLow,
                          GpioAltFn3QEI_PHA);
    qoro_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedLow,
                          GpioAltFn3QEI_PHB);
    qoro_hal_bus_enable(QoroHalBusQEI_PCLK);

    QEI->QEI_CNTLR_INIT_REG = kEncodingMode << QEI_CNTLR_INIT_ENCODING_MODE_Pos;
    QEI->QEI_CLK_FREQ_REG = kClockFrequency;
    QEI->QEI_DELTA_TIME_REG = kVelocityDeltaTime;
    QEI->QEI_POSITION_MATCH_REG = kPositionMatch;
    QEI->QEI_VELOCITY_CMP_REG = kVelocityCompare;
    QEI->QEI_INTR_UNMASK_REG = kMoveStarted;
    QEI->QEI_INTR_MASK_REG = QEI_INTR_VELOCITY_COMP_OVER_Msk;

    // Comes after the block's set-up, and the static object given as context outlives each
    // interrupt.
    qoro_hal_interrupt_set_isr(QoroHalInterruptIdQEI, qoro_qei_irq_callback, &qoro_hal_qei);
}

void qoro_hal_qei_set_delta_pos_callback(QoroHalQeiDeltaPosCallback callback, void* context) {
    // Null is fatal, so a callback can be replaced but not removed.
    if (callback == nullptr) {
        qoro_crash("QoroHalQei callback pointer NULL");
    }
    // The interrupt must never see a callback with another one's context.
    qoro::CriticalSection section;
    qoro_hal_qei.delta_pos_callback = callback;
    qoro_hal_qei.context = context;
}
