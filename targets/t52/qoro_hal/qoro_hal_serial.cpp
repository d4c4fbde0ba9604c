/*
 * Drives three UART ports through one set of functions, which look up a port's registers, pins and
 * DMA channels by the handle's id in a constant table. A second table remembers which handle has
 * each port open and which callbacks to run. Init has to come before register access, since it
 * turns on the clocks; deinit gates them off and frees the slot. Bytes move either by polling the
 * FIFO status or as DMA blocks, whose completion interrupt ends in the registered callback.
 */
#include "qoro_hal_serial.h"

#include <array>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_bus.h"
#include "qoro_hal_dma.h"
#include "qoro_hal_resources.h"
#include "toolbox/precise_timer.h"

namespace {

// Lies outside the DMA channel range, so dma_channel() rejects it and setting up DMA on a port
// that holds it is fatal.
constexpr uint16_t kNoDmaChannel = 0xFFFF;
constexpr uint32_t kMinBaud = 9600;
constexpr uint32_t kMaxBaud = 11250000;
constexpr size_t kMaxDmaBlock = 1024;

// FIFOs on, DMA mode 1 (requests follow the FIFO levels), lowest triggers.
constexpr uint32_t kFifoControl = USART_FCR_FIFOE | USART_FCR_DMAM;
constexpr uint32_t kMcrRtsCts = USART_MCR_RTS | USART_MCR_AFCE;

// Clock selects: the UART clock then equals SystemCoreClock, which the
// divisor is computed from.
constexpr uint32_t kUsartClockSource = 1;
constexpr uint32_t kUlpUartClockSelect = 6;

// Run-time state of one port, indexed by port id. A non-null handle marks the port as open. Deinit
// clears only that field, so callbacks and contexts stay registered across a close and reopen.
struct QoroHalSerial {
    QoroHalSerialHandle* handle;
    QoroHalSerialRxCallback rx_callback;
    QoroHalSerialTxCallback tx_callback;
    void* rx_callback_context;
    void* tx_callback_context;
};

std::array<QoroHalSerial, QoroHalSerialIdMax> qoro_hal_serial = {};

// The id is tested before it serves as an index, so functions built on this or on state_of() need
// no test of their own.
const QoroHalSerialResources& resources_of(const QoroHalSerialHandle* handle) {
    qoro_check(handle != nullptr);
    qoro_check(handle->id < QoroHalSerialIdMax);
    return qoro_hal_serial_resources[handle->id];
}

USART0_Type* periph_of(const QoroHalSerialHandle* handle) {
    return resources_of(handle).periph;
}

QoroHalSerial& state_of(const QoroHalSerialHandle* handle) {
    qoro_check(handle != nullptr);
    qoro_check(handle->id < QoroHalSerialIdMax);
    return qoro_hal_serial[handle->id];
}

QoroHalDmaChannel dma_channel(uint16_t channel) {
    qoro_check(channel < QoroHalDmaChannelMax);
    return static_cast<QoroHalDmaChannel>(channel);
}

// The bus address of a register, for the DMA controller.
template <typename Register>
uint32_t address_of(const Register& reg) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&reg));
}

// One of the clock block's USART clocks: source 1, wait for the switch, undivided.
void select_usart_clock(uint32_t sel_msk, uint32_t sel_pos, uint32_t div_msk,
                        uint32_t switched_bit) {
    // The register holds the fields of both USARTs, so only this port's field is replaced. The
    // divider is left alone until the status bit reports that the clock has switched.
    M4CLK->CLK_CONFIG_REG2 = (M4CLK->CLK_CONFIG_REG2 & ~sel_msk) | (kUsartClockSource << sel_pos);
    while ((M4CLK->PLL_STAT_REG & switched_bit) == 0) {
    }
    M4CLK->CLK_CONFIG_REG2 = M4CLK->CLK_CONFIG_REG2 & ~div_msk;
}

// The bus and clock names count one higher than the port: USART0 hangs on the USART1 entries and
// UART1 on the USART2 ones. Deinit has to gate off the same pair.
void init_usart0(void) {
    qoro_hal_bus_enable(QoroHalBusUSART1_PCLK);
    qoro_hal_bus_enable(QoroHalBusUSART1_SCLK);
    select_usart_clock(M4CLK_USART1_SCLK_SEL_Msk, M4CLK_USART1_SCLK_SEL_Pos,
                       M4CLK_USART1_SCLK_DIV_FAC_Msk, M4CLK_USART1_SCLK_SWITCHED);
    // The pull-up holds an unconnected receive line at its idle level, high, so that it does not
    // float into false start bits.
    qoro_hal_gpio_init_ex(&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn2USART0_RX);
    qoro_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn2USART0_TX);
}

void init_uart1(void) {
    qoro_hal_bus_enable(QoroHalBusUSART2_PCLK);
    qoro_hal_bus_enable(QoroHalBusUSART2_SCLK);
    select_usart_clock(M4CLK_USART2_SCLK_SEL_Msk, M4CLK_USART2_SCLK_SEL_Pos,
                       M4CLK_USART2_SCLK_DIV_FAC_Msk, M4CLK_USART2_SCLK_SWITCHED);
    // Each signal takes two settings, one on the pin and one on its gpio_i_ counterpart, which
    // selects the UART1 function.
    qoro_hal_gpio_init_ex(&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_8);
    qoro_hal_gpio_init_ex(&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_11);
    qoro_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn6UART1_RX);
    qoro_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn9UART1_TX);
}

void init_ulp_uart(void) {
    qoro_hal_bus_enable(QoroHalBusUlpPCLK_UART);
    qoro_hal_bus_enable(QoroHalBusUlpSCLK_UART);
    qoro_hal_bus_enable(QoroHalBusULPSS_CLK);
    ULPCLK->ULP_UART_CLK_GEN_REG = (ULPCLK->ULP_UART_CLK_GEN_REG & ~ULPCLK_ULP_UART_CLK_SEL_Msk) |
                                   (kUlpUartClockSelect << ULPCLK_ULP_UART_CLK_SEL_Pos);
    M4CLK->CLK_CONFIG_REG5 = M4CLK->CLK_CONFIG_REG5 & ~M4CLK_ULPSS_CLK_DIV_FAC_Msk;
    qoro_hal_gpio_init_ex(&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn9ULPPERH_ON_SOC_GPIO_2);
    qoro_hal_gpio_init_ex(&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn9ULPPERH_ON_SOC_GPIO_3);
    qoro_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFn3ULP_UART_RX);
    qoro_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, GpioAltFn3ULP_UART_TX);
}

// Polled by precise_timer_wait_for() with the port's registers as context. An empty FIFO does not
// mean a quiet line: the last byte may still be in the shift register.
bool tx_fifo_empty(void* context) {
    return (static_cast<USART0_Type*>(context)->USR & USART_USR_TFE) != 0;
}

// Completions of the port's DMA channels, in the DMA interrupt.
void dma_rx_done(void* context) {
    // The context is the handle that qoro_hal_serial_dma_init() registered. The event carries no
    // byte count; the receiver knows the size from the block it started.
    auto* handle = static_cast<QoroHalSerialHandle*>(context);
    qoro_assert(handle != nullptr);
    const QoroHalSerial& serial = state_of(handle);
    if (serial.rx_callback != nullptr) {
        serial.rx_callback(handle, QoroHalSerialRxEventData, serial.rx_callback_context);
    }
}

// A completed block means that the DMA has handed over its last byte, not that the line has sent
// it.
void dma_tx_done(void* context) {
    auto* handle = static_cast<QoroHalSerialHandle*>(context);
    qoro_assert(handle != nullptr);
    const QoroHalSerial& serial = state_of(handle);
    if (serial.tx_callback != nullptr) {
        serial.tx_callback(handle, QoroHalSerialTxEventComplete, serial.tx_callback_context);
    }
}

// One routine for the three UART interrupts; their enables are never set in
// this build, so it does not run.
void uart_irq(QoroHalSerialId id) {
    USART0_Type* periph = qoro_hal_serial_resources[id].periph;
    const QoroHalSerial& serial = qoro_hal_serial[id];
    // IIR shows one cause at a time, the most urgent, so it is read again until none is left. The
    // data and time-out causes clear through reads of RBR, so the callback has to take the bytes.
    for (;;) {
        const uint32_t cause = periph->IIR & USART_IIR_IID_Msk;
        if (cause == USART_IIR_IID_NONE) {
            return;
        }
        uint32_t event = 0;
        switch (cause) {
            case USART_IIR_IID_RX_DATA:
                event = QoroHalSerialRxEventData;
                break;
            case USART_IIR_IID_CHAR_TIMEOUT:
                event = QoroHalSerialRxEventIdle;
                break;
            case USART_IIR_IID_LINE_STATUS: {
                // Reading LSR clears its error bits and with them this cause, so one read serves
                // all three tests. An overrun and a frame error together give 32 | 8 = 40.
                const uint32_t status = periph->LSR;
                if ((status & USART_LSR_OE) != 0) {
                    event |= QoroHalSerialRxEventOverrunError;
                }
                if ((status & USART_LSR_FE) != 0) {
                    event |= QoroHalSerialRxEventFrameError;
                }
                if ((status & USART_LSR_BI) != 0) {
                    event |= QoroHalSerialRxEventBreak;
                }
                break;
            }
            default:
                qoro_crash();
        }
        if (serial.rx_callback != nullptr) {
            serial.rx_callback(serial.handle, static_cast<QoroHalSerialRxEvent>(event),
                               serial.rx_callback_context);
        }
    }
}

}  // namespace

// Rows follow QoroHalSerialId, since the id is the index, and pins follow QoroHalSerialPin: TX,
// RX, RTS, CTS. The receive channel stands before the transmit one; both are plain uint16_t, so a
// swap would still compile.
const QoroHalSerialResources qoro_hal_serial_resources[QoroHalSerialIdMax] = {
    {USART0,
     {&gpio_usart0_tx, &gpio_usart0_rx, &gpio_usart0_rts, &gpio_usart0_cts},
     QoroHalDmaChannelSrcUsart0,
     QoroHalDmaChannelDstUsart0,
     USART0_IRQn},
    {UART1,
     {&gpio_uart1_tx, &gpio_uart1_rx, nullptr, nullptr},
     QoroHalDmaChannelSrcUart1,
     QoroHalDmaChannelDstUart1,
     UART1_IRQn},
    {ULP_UART,
     {&gpio_ulp_uart_tx, &gpio_ulp_uart_rx, nullptr, nullptr},
     kNoDmaChannel,
     kNoDmaChannel,
     ULPSS_UART_IRQn},
};

void qoro_hal_serial_init(QoroHalSerialHandle* handle, uint32_t baud) {
    qoro_check(handle != nullptr);
    if (handle->id >= QoroHalSerialIdMax) {
        qoro_crash("Invalid serial id");
    }
    QoroHalSerial& serial = qoro_hal_serial[handle->id];
    // A port has one owner at a time: a second open without a deinit in between stops here, before
    // any register changes.
    qoro_check(serial.handle == nullptr);
    serial.handle = handle;
    switch (handle->id) {
        case QoroHalSerialIdUsart0:
            init_usart0();
            break;
        case QoroHalSerialIdUart1:
            init_uart1();
            break;
        case QoroHalSerialIdUlpuart:
            init_ulp_uart();
            break;
        default:
            qoro_crash("Invalid serial id");
    }
    // These calls write UART registers, so they follow the clock setup. Clearing comes last, to
    // drop whatever arrived while pins and rate were being set.
    qoro_hal_serial_set_baud_rate(handle, baud);
    qoro_hal_serial_enable_fifo(handle);
    qoro_hal_serial_set_hw_flow_control(handle, QoroHalSerialHwFlowControlNone);
    qoro_hal_serial_clear(handle, QoroHalSerialDirectionTxRx);
}

void qoro_hal_serial_deinit(QoroHalSerialHandle* handle) {
    qoro_check(handle != nullptr);
    if (handle->id >= QoroHalSerialIdMax) {
        qoro_crash("Invalid serial id");
    }
    // Done while the registers still have their clock. Unsent bytes are lost, so a caller that
    // needs them out waits before closing.
    qoro_hal_serial_disable_fifo(handle);
    switch (handle->id) {
        case QoroHalSerialIdUsart0:
            qoro_hal_bus_disable(QoroHalBusUSART1_PCLK);
            qoro_hal_bus_disable(QoroHalBusUSART1_SCLK);
            break;
        case QoroHalSerialIdUart1:
            qoro_hal_bus_disable(QoroHalBusUSART2_PCLK);
            qoro_hal_bus_disable(QoroHalBusUSART2_SCLK);
            break;
        case QoroHalSerialIdUlpuart:
            qoro_hal_bus_disable(QoroHalBusULPSS_CLK);
            qoro_hal_bus_disable(QoroHalBusUlpSCLK_UART);
            qoro_hal_bus_disable(QoroHalBusUlpPCLK_UART);
            break;
        default:
            qoro_crash("Invalid serial id");
    }
    qoro_hal_serial[handle->id].handle = nullptr;
}

bool qoro_hal_serial_is_baud_rate_supported(QoroHalSerialHandle* handle, uint32_t baud) {
    qoro_check(handle != nullptr);
    return baud >= kMinBaud && baud <= kMaxBaud;
}

// The low bits of the divisor are the fraction and go to DLF; the whole part is split into bytes
// for DLL and DLH. With a 180 MHz clock, 230400 baud gives 720000000 / 230400 = 3125 = 48 * 64 +
// 53, so DLL is 48, DLH 0 and DLF 53. The baud rate must not be zero.
void qoro_hal_serial_set_baud_rate(QoroHalSerialHandle* handle, uint32_t baud) {
    USART0_Type* periph = periph_of(handle);
    // 16x oversampling, in 1/64 units: SystemCoreClock / (16 * baud) * 64.
    const uint32_t divisor =
        static_cast<uint32_t>(static_cast<uint64_t>(SystemCoreClock) * 4u / baud);
    // While DLAB is set, the addresses of the data and interrupt enable registers reach DLL and
    // DLH instead, so the divisor writes must stay between the two LCR writes. The second one sets
    // the frame format and clears DLAB again.
    periph->LCR = USART_LCR_DLAB;
    periph->DLL = (divisor >> USART_DLF_BITS) & USART_DLL_Msk;
    periph->DLH = divisor >> USART_DLH_Pos;
    periph->DLF = divisor & USART_DLF_Msk;
    periph->LCR = USART_LCR_8N1;
}

void qoro_hal_serial_enable_fifo(QoroHalSerialHandle* handle) {
    USART0_Type* periph = periph_of(handle);
    periph->FCR = kFifoControl;
    while ((periph->IIR & USART_IIR_FIFOSE_Msk) != USART_IIR_FIFOSE_Msk) {
    }
}

void qoro_hal_serial_disable_fifo(QoroHalSerialHandle* handle) {
    periph_of(handle)->SFE = 0;
}

void qoro_hal_serial_set_hw_flow_control(QoroHalSerialHandle* handle,
                                         QoroHalSerialHwFlowControl fc) {
    qoro_check(handle != nullptr);
    if (handle->id >= QoroHalSerialIdMax) {
        qoro_crash();
    }
    USART0_Type* periph = periph_of(handle);
    // Only USART0 has RTS and CTS pins; on the other ports this function changes MCR and nothing
    // else.
    const bool has_pins = handle->id == QoroHalSerialIdUsart0;
    switch (fc) {
        case QoroHalSerialHwFlowControlNone:
            periph->MCR = 0;
            if (has_pins) {
                // Plain inputs: the lines no longer act.
                qoro_hal_gpio_init_simple(&gpio_usart0_cts, GpioModeInput);
                qoro_hal_gpio_init_simple(&gpio_usart0_rts, GpioModeInput);
            }
            break;
        case QoroHalSerialHwFlowControlRtsCts:
            periph->MCR = kMcrRtsCts;
            if (has_pins) {
                qoro_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                                      GpioAltFn2USART0_CTS);
                qoro_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeOutputPushPull, GpioPullNo,
                                      GpioSpeedHigh, GpioAltFn2USART0_RTS);
            }
            break;
        default:
            qoro_crash();
    }
}

void qoro_hal_serial_set_tx_callback(QoroHalSerialHandle* handle, QoroHalSerialTxCallback cb,
                                     void* ctx) {
    QoroHalSerial& serial = state_of(handle);
    serial.tx_callback = cb;
    serial.tx_callback_context = ctx;
}

void qoro_hal_serial_set_rx_callback(QoroHalSerialHandle* handle, QoroHalSerialRxCallback cb,
                                     void* ctx) {
    QoroHalSerial& serial = state_of(handle);
    serial.rx_callback = cb;
    serial.rx_callback_context = ctx;
}

size_t qoro_hal_serial_tx(QoroHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms) {
    USART0_Type* periph = periph_of(handle);
    qoro_check(buffer != nullptr);
    qoro_check(size != 0);
    const bool has_deadline = timeout_ms != QoroWaitForever;
    PreciseTimer timer = {};
    // QoroWaitForever is kept out of the conversion to microseconds, which it would overflow. A
    // finite time-out has to stay at or below 4294967 ms to fit 32 bits.
    if (has_deadline) {
        timer = precise_timer_create(timeout_ms * 1000u);
    }
    size_t written = 0;
    while (written < size) {
        // The deadline covers the whole buffer, not each byte. It is tested again after the wait,
        // so the call ends on expiry even if room has just appeared, and the count returned can
        // then be short.
        while ((periph->USR & USART_USR_TFNF) == 0 &&
               !(has_deadline && precise_timer_is_expired(timer))) {
        }
        if (has_deadline && precise_timer_is_expired(timer)) {
            break;
        }
        periph->THR = buffer[written];
        ++written;
    }
    return written;
}

// Takes a finite time-out only: there is no QoroWaitForever case as in qoro_hal_serial_tx().
bool qoro_hal_serial_tx_wait_complete(QoroHalSerialHandle* handle, uint32_t timeout_ms) {
    USART0_Type* periph = periph_of(handle);
    return precise_timer_wait_for(precise_timer_create(timeout_ms * 1000u), tx_fifo_empty, periph);
}

bool qoro_hal_serial_rx_available(QoroHalSerialHandle* handle) {
    qoro_check(handle->id < QoroHalSerialIdMax);
    return (qoro_hal_serial_resources[handle->id].periph->USR & USART_USR_RFNE) != 0;
}

// Reading RBR removes the byte from the FIFO. Nothing here waits for one, so ask
// qoro_hal_serial_rx_available() first.
uint8_t qoro_hal_serial_rx(QoroHalSerialHandle* handle) {
    qoro_check(handle->id < QoroHalSerialIdMax);
    return static_cast<uint8_t>(qoro_hal_serial_resources[handle->id].periph->RBR & 0xFFu);
}

void qoro_hal_serial_clear(QoroHalSerialHandle* handle, QoroHalSerialDirection dir) {
    USART0_Type* periph = periph_of(handle);
    // The direction is a mask, so TxRx (3) passes both tests. Each reset is followed by a wait
    // until the status flag shows the FIFO empty.
    if ((dir & QoroHalSerialDirectionTx) != 0) {
        periph->SRR = USART_SRR_XFR;
        while ((periph->USR & USART_USR_TFE) == 0) {
        }
    }
    if ((dir & QoroHalSerialDirectionRx) != 0) {
        periph->SRR = USART_SRR_RFR;
        while ((periph->USR & USART_USR_RFNE) != 0) {
        }
    }
}

bool qoro_hal_serial_get_pin_state(QoroHalSerialHandle* handle, QoroHalSerialPin pin) {
    const QoroHalSerialResources& resources = resources_of(handle);
    qoro_check(pin < QoroHalSerialPinMax);
    // Null marks a pin that the port lacks: asking UART1 for RTS stops here.
    qoro_check(resources.gpio[pin] != nullptr);
    return qoro_hal_gpio_read(resources.gpio[pin]);
}

void qoro_hal_serial_dma_cancel_all_transactions(QoroHalSerialHandle* handle) {
    periph_of(handle)->DMASA = USART_DMASA_ACK;
}

void qoro_hal_serial_dma_init(QoroHalSerialHandle* handle) {
    const QoroHalSerialResources& resources = resources_of(handle);
    // Held to the end of the function, so the cancel and both callback changes happen as one step.
    qoro::CriticalSection critical;
    qoro_hal_serial_dma_cancel_all_transactions(handle);
    qoro_hal_dma_set_callback(dma_channel(resources.dma_tx_channel), dma_tx_done, handle);
    qoro_hal_dma_set_callback(dma_channel(resources.dma_rx_channel), dma_rx_done, handle);
}

// Memory to register: the source steps by one byte while the destination stays on THR. Only the
// address is handed over, so the buffer must stay valid and unchanged until the completion
// callback.
void qoro_hal_serial_dma_tx(QoroHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    const QoroHalSerialResources& resources = resources_of(handle);
    qoro_check(buffer != nullptr);
    qoro_check(size >= 1 && size <= kMaxDmaBlock);
    const QoroHalDmaTransfer transfer = {
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)),
        address_of(resources.periph->THR),
        static_cast<uint32_t>(size),
        QoroHalDmaTransferTypeSimple,
        QoroHalDmaDataWidth8,
        QoroHalDmaAddressIncrement8,
        QoroHalDmaDataWidth8,
        QoroHalDmaAddressIncrementNone,
    };
    qoro_hal_dma_init_channel(dma_channel(resources.dma_tx_channel), &transfer);
}

// The reverse of the transmit: RBR is the fixed source and memory the stepping destination.
// Completion stands for the full block, so fewer bytes than asked for bring no event.
void qoro_hal_serial_dma_rx_start(QoroHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    const QoroHalSerialResources& resources = resources_of(handle);
    qoro_check(buffer != nullptr);
    qoro_check(size >= 1 && size <= kMaxDmaBlock);
    const QoroHalDmaTransfer transfer = {
        address_of(resources.periph->RBR),
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)),
        static_cast<uint32_t>(size),
        QoroHalDmaTransferTypeSimple,
        QoroHalDmaDataWidth8,
        QoroHalDmaAddressIncrementNone,
        QoroHalDmaDataWidth8,
        QoroHalDmaAddressIncrement8,
    };
    qoro_hal_dma_init_channel(dma_channel(resources.dma_rx_channel), &transfer);
}

extern "C" {

// C linkage keeps the handler names unmangled, so that a vector table can refer to them. Each one
// only passes its port id to the shared routine.
void IRQ012_Handler(void) {
    uart_irq(QoroHalSerialIdUlpuart);
}

void IRQ038_Handler(void) {
    uart_irq(QoroHalSerialIdUsart0);
}

void IRQ039_Handler(void) {
    uart_irq(QoroHalSerialIdUart1);
}

}  // extern "C"
