// The UART driver on the UART models: opening and closing, the divisor and
// the line rate, byte transmit with its deadline, RTS/CTS, polled reception,
// DMA blocks, and the misuse that is fatal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "clock.h"
#include "gpio.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_clock.h"
#include "qoro_hal_dma.h"
#include "qoro_hal_resources.h"
#include "qoro_hal_serial.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "uart.h"

using Bank = sim::soc::Gpio::Bank;
using Gate = sim::soc::Clocks::GateRegister;
using sim::soc::clocks;
using sim::soc::gpio;
using sim::soc::intercom_line;
using sim::soc::uart_line;
using sim::soc::uart_state;
using sim::soc::UartPort;

// The interrupt entry of USART0, declared here so that the last test can call it directly instead
// of waiting for the interrupt controller.
extern "C" void IRQ038_Handler(void);

namespace {

bool done = false;
void (*body_to_run)() = nullptr;

// Built here instead of being acquired, so these tests need neither the serial control nor its
// thread. The DMA tests compare the handle that a callback receives with the address of usart0.
QoroHalSerialHandle usart0 = {QoroHalSerialIdUsart0, false};
QoroHalSerialHandle uart1 = {QoroHalSerialIdUart1, false};
QoroHalSerialHandle ulp_uart = {QoroHalSerialIdUlpuart, false};

// Boots as the firmware does up to the 180 MHz clock, then runs `body` in a thread.
void boot_hal(void (*body)()) {
    body_to_run = body;
    // The serial control is left out, so no log port occupies the ULP UART and the tests can open
    // it themselves.
    sim::testing::boot_threads([] {
        qoro_hal_clock_init_early();
        qoro_hal_dma_init_early();
        qoro_hal_resources_init_early();
        qoro_hal_clock_init();
        body_to_run();
        done = true;
    });
}

bool run_until(const std::function<bool()>& condition, sim::Time within = sim::kSecond) {
    return sim::Board::get().run_until(condition, within);
}

std::string line_text(UartPort port) {
    std::string text;
    for (const sim::soc::UartByte& byte : uart_line(port).received()) {
        text.push_back(static_cast<char>(byte.value));
    }
    return text;
}

size_t received_count() {
    return intercom_line().received().size();
}

sim::Time frame_of(uint32_t baud) {
    // Ten bits a byte, rounded to the nearest tick: at 11,250,000 baud a frame lasts about 0.89
    // us.
    return (10 * sim::kSecond + baud / 2) / baud;
}

// The link's set-up: USART0 at its rate with RTS/CTS.
void open_link() {
    // Opening leaves flow control off, so it is switched on second. From then on nothing leaves
    // the port until the other end asserts its RTS, which a test does with set_rts(true).
    qoro_hal_serial_init(&usart0, 11250000);
    qoro_hal_serial_set_hw_flow_control(&usart0, QoroHalSerialHwFlowControlRtsCts);
}

// 64 characters, all different, and the closing zero, which the tests leave out by passing a
// length. A lost, doubled or swapped byte therefore shows in a comparison.
const uint8_t kPattern[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+";

}  // namespace

TEST(HalSerialLimits, BaudRatesFrom9600To11250000AreSupported) {
    // The question needs neither a boot nor an open port, so a fresh local handle will do. Both
    // limits are tested together with their neighbour on the unsupported side.
    QoroHalSerialHandle handle = {QoroHalSerialIdUsart0, false};
    struct Case {
        uint32_t baud;
        bool supported;
    };
    for (const Case& c : {Case{9599, false}, Case{9600, true}, Case{230400, true},
                          Case{11250000, true}, Case{11250001, false}}) {
        EXPECT_EQ(qoro_hal_serial_is_baud_rate_supported(&handle, c.baud), c.supported) << c.baud;
    }
}

// The divisor counts in 64ths: 180 MHz / (16 * baud) * 64. Its low six bits go to dlf and the rest
// to dlh and dll. For 9600 that is 75000 = 1171 * 64 + 56, and 1171 = 4 * 256 + 147.
struct DivisorCase {
    uint32_t baud;
    uint32_t divisor, dll, dlh, dlf;
};

std::ostream& operator<<(std::ostream& out, const DivisorCase& c) {
    return out << c.baud << " baud";
}

class HalSerialDivisor : public ::testing::TestWithParam<DivisorCase> {};

TEST_P(HalSerialDivisor, LatchAndFractionGiveTheRateOnTheLine) {
    static uint32_t baud = 0;
    baud = GetParam().baud;
    boot_hal([] {
        qoro_hal_serial_init(&uart1, baud);
        const uint8_t bytes[] = {0x55, 0xAA, 0x0F};
        // A return of 3 says that the bytes were accepted, not that they have left; the test waits
        // for the line afterwards.
        EXPECT_EQ(qoro_hal_serial_tx(&uart1, bytes, sizeof(bytes), QoroWaitForever), 3u);
    });
    sim::testing::run_to(done);
    const sim::soc::UartState state = uart_state(UartPort::Uart1);
    EXPECT_EQ(state.divisor, GetParam().divisor);
    EXPECT_EQ(state.dll, GetParam().dll);
    EXPECT_EQ(state.dlh, GetParam().dlh);
    EXPECT_EQ(state.dlf, GetParam().dlf);
    EXPECT_EQ(state.lcr, USART_LCR_8N1);

    ASSERT_TRUE(run_until([] { return uart_line(UartPort::Uart1).received().size() == 3; },
                          10 * sim::kMillisecond));
    const auto& bytes = uart_line(UartPort::Uart1).received();
    EXPECT_EQ(line_text(UartPort::Uart1), "\x55\xAA\x0F");
    // Back to back, one 10-bit frame apart.
    EXPECT_NEAR(static_cast<double>(bytes[1].at - bytes[0].at),
                static_cast<double>(frame_of(GetParam().baud)), 1.0);
    EXPECT_NEAR(static_cast<double>(bytes[2].at - bytes[1].at),
                static_cast<double>(frame_of(GetParam().baud)), 1.0);
}

INSTANTIATE_TEST_SUITE_P(HalSerialRates, HalSerialDivisor,
                         ::testing::Values(DivisorCase{11250000, 64, 1, 0, 0},
                                           DivisorCase{230400, 3125, 48, 0, 53},
                                           DivisorCase{115200, 6250, 97, 0, 42},
                                           DivisorCase{9600, 75000, 147, 4, 56}));

TEST(HalSerialOpen, Usart0GetsItsClocksPinsFifosAndNoFlowControl) {
    boot_hal([] { qoro_hal_serial_init(&usart0, 11250000); });
    sim::testing::run_to(done);
    EXPECT_TRUE(clocks().gate_on(Gate::M4Reg1, 0));  // USART1_PCLK
    EXPECT_TRUE(clocks().gate_on(Gate::M4Reg1, 1));  // USART1_SCLK
    EXPECT_EQ(clocks().usart_clock_select(1), 1u);
    EXPECT_EQ(clocks().usart_divide_factor(1), 0u);

    const auto rx = gpio().config(Bank::Hp, 55);
    EXPECT_TRUE(rx.input);
    EXPECT_EQ(rx.mode, 2u);
    EXPECT_EQ(rx.pull, 1u);
    EXPECT_TRUE(rx.fast_slew);
    const auto tx = gpio().config(Bank::Hp, 54);
    EXPECT_FALSE(tx.input);
    EXPECT_EQ(tx.mode, 2u);
    EXPECT_EQ(tx.pull, 0u);
    EXPECT_TRUE(tx.fast_slew);

    const sim::soc::UartState state = uart_state(UartPort::Usart0);
    EXPECT_TRUE(state.fifo_enabled);
    EXPECT_TRUE(state.dma_mode);
    EXPECT_EQ(state.mcr, 0u);
    EXPECT_FALSE(intercom_line().chip_rts_asserted());
}

TEST(HalSerialOpen, UlpUartGetsItsThreeGatesClockSelectAndUlpPins) {
    boot_hal([] { qoro_hal_serial_init(&ulp_uart, 230400); });
    sim::testing::run_to(done);
    EXPECT_TRUE(clocks().gate_on(Gate::Ulp, 9));      // PCLK_UART
    EXPECT_TRUE(clocks().gate_on(Gate::Ulp, 10));     // SCLK_UART
    EXPECT_TRUE(clocks().gate_on(Gate::M4Reg1, 31));  // ULPSS_CLK
    EXPECT_EQ(clocks().ulp_uart_clock_select(), 6u);
    EXPECT_EQ(clocks().ulpss_divide_factor(), 0u);
    EXPECT_EQ(gpio().config(Bank::Hp, 8).mode, 9u);
    EXPECT_TRUE(gpio().config(Bank::Hp, 8).input);
    EXPECT_EQ(gpio().config(Bank::Hp, 9).mode, 9u);
    EXPECT_FALSE(gpio().config(Bank::Hp, 9).input);
    EXPECT_EQ(gpio().ulp_soc_mode(2), 3u);
    EXPECT_EQ(gpio().ulp_soc_mode(3), 3u);
}

TEST(HalSerialOpen, Uart1GetsItsGatesAndBothSidesOfItsUlpPins) {
    boot_hal([] { qoro_hal_serial_init(&uart1, 115200); });
    sim::testing::run_to(done);
    EXPECT_TRUE(clocks().gate_on(Gate::M4Reg1, 2));
    EXPECT_TRUE(clocks().gate_on(Gate::M4Reg1, 3));
    EXPECT_EQ(clocks().usart_clock_select(2), 1u);
    EXPECT_EQ(gpio().config(Bank::Ulp, 8).mode, 6u);
    EXPECT_EQ(gpio().config(Bank::Ulp, 11).mode, 6u);
    // HP pins 72 and 75 are the ULP pins 8 and 11 seen from the other bank, 64 higher: 64 + 8 = 72
    // and 64 + 11 = 75.
    EXPECT_EQ(gpio().config(Bank::Hp, 72).mode, 6u);
    EXPECT_EQ(gpio().config(Bank::Hp, 72).pull, 0u);
    EXPECT_EQ(gpio().config(Bank::Hp, 75).mode, 9u);
    EXPECT_FALSE(gpio().config(Bank::Hp, 75).input);
}

TEST(HalSerialOpen, ClosingGatesThePortOffAndLetsItBeOpenedAgain) {
    static bool gates_after_close[3] = {true, true, true};
    boot_hal([] {
        qoro_hal_serial_init(&ulp_uart, 230400);
        qoro_hal_serial_deinit(&ulp_uart);
        // Read between the close and the next open, since opening turns the gates on again. The
        // array starts as true, so a false can only come from these reads.
        gates_after_close[0] = clocks().gate_on(Gate::Ulp, 9);
        gates_after_close[1] = clocks().gate_on(Gate::Ulp, 10);
        gates_after_close[2] = clocks().gate_on(Gate::M4Reg1, 31);
        qoro_hal_serial_init(&ulp_uart, 115200);
        const uint8_t text[] = "again";
        qoro_hal_serial_tx(&ulp_uart, text, 5, QoroWaitForever);
    });
    sim::testing::run_to(done);
    EXPECT_FALSE(gates_after_close[0]);
    EXPECT_FALSE(gates_after_close[1]);
    EXPECT_FALSE(gates_after_close[2]);
    EXPECT_TRUE(sim::soc::log_port_wait_for("again", 10 * sim::kMillisecond));
    // 6250 is the divisor of 115200 baud; 3125 would mean that the rate of the first opening had
    // survived the close.
    EXPECT_EQ(uart_state(UartPort::UlpUart).divisor, 6250u);
}

// A case runs its misuse in the booted thread and names the text the halt must carry: a failed
// qoro_check, the driver's own message for an unknown id, or the general fatal error.
struct CrashCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const CrashCase& c) {
    return out << c.name;
}

class HalSerialMisuse : public ::testing::TestWithParam<CrashCase> {};

TEST_P(HalSerialMisuse, IsFatal) {
    static void (*misuse)() = nullptr;
    misuse = GetParam().misuse;
    boot_hal([] { misuse(); });
    EXPECT_TRUE(sim::testing::halted_with(GetParam().message)) << sim::testing::log_text();
}

// The handle itself is not null, so the halt comes from its id and not from the check that the two
// null cases hit.
QoroHalSerialHandle invalid_port = {static_cast<QoroHalSerialId>(3), false};

INSTANTIATE_TEST_SUITE_P(
    HalSerialCases, HalSerialMisuse,
    ::testing::Values(
        CrashCase{"open_twice",
                  [] {
                      qoro_hal_serial_init(&usart0, 11250000);
                      // The first open is legal; the second finds the port still open. With a
                      // close in between it would pass, as the reopening test shows.
                      qoro_hal_serial_init(&usart0, 11250000);
                  },
                  "qoro_check failed"},
        CrashCase{"open_invalid_id", [] { qoro_hal_serial_init(&invalid_port, 9600); },
                  "Invalid serial id"},
        CrashCase{"close_invalid_id", [] { qoro_hal_serial_deinit(&invalid_port); },
                  "Invalid serial id"},
        CrashCase{"open_null", [] { qoro_hal_serial_init(nullptr, 9600); }, "qoro_check failed"},
        CrashCase{"close_null", [] { qoro_hal_serial_deinit(nullptr); }, "qoro_check failed"},
        CrashCase{"flow_control_unknown",
                  [] {
                      qoro_hal_serial_init(&usart0, 11250000);
                      qoro_hal_serial_set_hw_flow_control(
                          &usart0, static_cast<QoroHalSerialHwFlowControl>(2));
                  },
                  "Fatal Error"},
        CrashCase{"tx_without_buffer",
                  [] {
                      qoro_hal_serial_init(&usart0, 11250000);
                      // With a timeout of 0 no byte would be written at all, so the halt must come
                      // from a check of the arguments ahead of the write loop.
                      qoro_hal_serial_tx(&usart0, nullptr, 1, 0);
                  },
                  "qoro_check failed"},
        CrashCase{"tx_of_nothing",
                  [] {
                      qoro_hal_serial_init(&usart0, 11250000);
                      // An empty write is misuse, not a call that returns 0; callers must test for
                      // an empty buffer themselves.
                      qoro_hal_serial_tx(&usart0, kPattern, 0, 0);
                  },
                  "qoro_check failed"},
        CrashCase{"pin_4",
                  [] {
                      qoro_hal_serial_init(&usart0, 11250000);
                      qoro_hal_serial_get_pin_state(&usart0, QoroHalSerialPinMax);
                  },
                  "qoro_check failed"},
        CrashCase{"pin_the_port_lacks",
                  [] {
                      qoro_hal_serial_init(&ulp_uart, 230400);
                      // The ULP UART has no CTS pin. Asking for its level halts instead of
                      // returning some default, so a caller must know which pins its port has.
                      qoro_hal_serial_get_pin_state(&ulp_uart, QoroHalSerialPinCts);
                  },
                  "qoro_check failed"},
        CrashCase{"dma_on_the_ulp_uart",
                  [] {
                      qoro_hal_serial_init(&ulp_uart, 230400);
                      qoro_hal_serial_dma_init(&ulp_uart);
                  },
                  "qoro_check failed"},
        CrashCase{"dma_tx_of_0",
                  [] {
                      open_link();
                      qoro_hal_serial_dma_init(&usart0);
                      qoro_hal_serial_dma_tx(&usart0, kPattern, 0);
                  },
                  "qoro_check failed"},
        CrashCase{"dma_tx_of_1025",
                  [] {
                      // One byte more than the largest block of 1024, which the DMA tests further
                      // down send and receive whole.
                      static uint8_t block[1025];
                      open_link();
                      qoro_hal_serial_dma_init(&usart0);
                      qoro_hal_serial_dma_tx(&usart0, block, sizeof(block));
                  },
                  "qoro_check failed"},
        CrashCase{"dma_rx_of_0",
                  [] {
                      static uint8_t block[4];
                      open_link();
                      qoro_hal_serial_dma_init(&usart0);
                      qoro_hal_serial_dma_rx_start(&usart0, block, 0);
                  },
                  "qoro_check failed"},
        CrashCase{"dma_rx_of_1025",
                  [] {
                      static uint8_t block[1025];
                      open_link();
                      qoro_hal_serial_dma_init(&usart0);
                      qoro_hal_serial_dma_rx_start(&usart0, block, sizeof(block));
                  },
                  "qoro_check failed"},
        CrashCase{"dma_rx_without_buffer",
                  [] {
                      open_link();
                      qoro_hal_serial_dma_init(&usart0);
                      qoro_hal_serial_dma_rx_start(&usart0, nullptr, 16);
                  },
                  "qoro_check failed"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

TEST(HalSerialTx, ADeadlineEndsTheWriteWithWhatFittedAndForeverWritesAll) {
    // 99 is more than the 64 bytes offered, so a variable that was not written cannot pass for a
    // result.
    static size_t zero_ms = 99;
    static size_t one_ms = 99;
    static sim::Time one_ms_took = 0;
    static size_t forever = 0;
    static bool all_written = false;
    boot_hal([] {
        open_link();  // CTS de-asserted: nothing leaves the FIFO
        zero_ms = qoro_hal_serial_tx(&usart0, kPattern, 64, 0);
        const sim::Time start = sim::clock().now();
        // The full FIFO of 16 stops the loop until 1 ms has passed. These bytes stay in the FIFO,
        // which is why the next call starts at kPattern + 16 with 48 bytes: 16 + 48 gives the 64
        // in order.
        one_ms = qoro_hal_serial_tx(&usart0, kPattern, 64, 1);
        one_ms_took = sim::clock().now() - start;
        forever = qoro_hal_serial_tx(&usart0, kPattern + 16, 48, QoroWaitForever);
        all_written = true;
    });
    ASSERT_TRUE(run_until([] { return one_ms_took != 0; }));
    // The deadline is tested before each byte: a 0 ms call writes nothing.
    EXPECT_EQ(zero_ms, 0u);
    EXPECT_EQ(one_ms, 16u);  // the FIFO, then the deadline
    EXPECT_GE(one_ms_took, sim::kMillisecond);
    EXPECT_LT(one_ms_took, sim::kMillisecond + 10 * sim::kMicrosecond);
    EXPECT_EQ(received_count(), 0u);

    // Without a deadline the call waits for room as long as it takes.
    sim::Board::get().run_for(5 * sim::kMillisecond);
    EXPECT_FALSE(all_written);
    // The other end's RTS is this port's CTS, so the transmitter starts here. The call returns
    // once the last byte is in the FIFO, so up to 16 bytes may still be on their way when done is
    // set.
    intercom_line().set_rts(true);
    sim::testing::run_to(done);
    EXPECT_EQ(forever, 48u);
    ASSERT_TRUE(run_until([] { return received_count() == 64; }, 10 * sim::kMillisecond));
    EXPECT_EQ(line_text(UartPort::Usart0),
              std::string(reinterpret_cast<const char*>(kPattern), 64));
}

TEST(HalSerialTx, WaitCompleteTellsWhetherTheFifoEmptiedInTime) {
    static int stage = 0;
    static bool stalled = true;
    static bool drained = false;
    static uint32_t status_after = 0;
    static size_t on_the_wire = 0;
    boot_hal([] {
        // A byte lasts 22 us at this rate, well over the polling loop's turn,
        // so what the wait saw is still so when it returns.
        qoro_hal_serial_init(&usart0, 460800);
        qoro_hal_serial_set_hw_flow_control(&usart0, QoroHalSerialHwFlowControlRtsCts);
        qoro_hal_serial_tx(&usart0, kPattern, 8, QoroWaitForever);
        stalled = qoro_hal_serial_tx_wait_complete(&usart0, 2);
        stage = 1;
        // The two sides take turns through stage: the body sets 1 when its first wait is over, and
        // the test asserts RTS before it sets 2.
        while (stage != 2) {
            qoro_delay_ms(1);
        }
        qoro_hal_serial_tx(&usart0, kPattern, 64, QoroWaitForever);
        // At most 16 bytes are left in the FIFO when the write returns; at 22 us each they take
        // about 0.35 ms, well within the 2 ms.
        drained = qoro_hal_serial_tx_wait_complete(&usart0, 2);
        status_after = USART0->USR;
        on_the_wire = received_count();
    });
    ASSERT_TRUE(run_until([] { return stage == 1; }));
    EXPECT_FALSE(stalled);
    intercom_line().set_rts(true);
    stage = 2;
    sim::testing::run_to(done);
    EXPECT_TRUE(drained);
    // Empty means the last byte has moved to the shifter, not that it has left.
    EXPECT_NE(status_after & USART_USR_TFE, 0u);
    EXPECT_NE(status_after & USART_USR_BUSY, 0u);
    // 72 bytes were written, 8 + 64; the last is still in the shifter, so 71 have arrived.
    EXPECT_EQ(on_the_wire, 8u + 63u);
}

TEST(HalSerialFlowControl, TransmissionStallsWhileCtsIsHighAndResumesWhenItDrops) {
    boot_hal([] {
        open_link();
        // 16 of the 40 bytes fit the FIFO, so the call stays inside its wait until CTS lets the
        // rest through.
        qoro_hal_serial_tx(&usart0, kPattern, 40, QoroWaitForever);
    });
    sim::Board::get().run_for(2 * sim::kMillisecond);
    EXPECT_EQ(received_count(), 0u);

    // The other end holds its RTS again after the 10th byte: the 11th never starts.
    intercom_line().on_receive([](uint8_t) {
        // The count already includes the byte being reported. Dropping RTS at that moment still
        // comes in time to hold the 11th byte, because the transmitter looks at CTS before it
        // starts a byte.
        if (received_count() == 10) {
            intercom_line().set_rts(false);
        }
    });
    intercom_line().set_rts(true);
    sim::Board::get().run_for(2 * sim::kMillisecond);
    EXPECT_EQ(received_count(), 10u);

    intercom_line().on_receive(nullptr);
    intercom_line().set_rts(true);
    sim::testing::run_to(done);
    ASSERT_TRUE(run_until([] { return received_count() == 40; }, 10 * sim::kMillisecond));
    EXPECT_EQ(line_text(UartPort::Usart0),
              std::string(reinterpret_cast<const char*>(kPattern), 40));
}

TEST(HalSerialFlowControl, WithoutFlowControlCtsIsIgnoredAndRtsStaysDeasserted) {
    boot_hal([] {
        qoro_hal_serial_init(&usart0, 11250000);
        // 20 bytes are more than the FIFO's 16, so the call can only finish if bytes leave
        // although the other end holds its RTS de-asserted.
        qoro_hal_serial_tx(&usart0, kPattern, 20, QoroWaitForever);
    });
    sim::testing::run_to(done);
    ASSERT_TRUE(run_until([] { return received_count() == 20; }, sim::kMillisecond));
    EXPECT_FALSE(intercom_line().chip_rts_asserted());
    EXPECT_EQ(gpio().config(Bank::Hp, 56).mode, 0u);
    EXPECT_EQ(gpio().config(Bank::Hp, 56).pull, 0u);
    EXPECT_TRUE(gpio().config(Bank::Hp, 53).input);
    EXPECT_EQ(gpio().config(Bank::Hp, 53).mode, 0u);
}

TEST(HalSerialFlowControl, RtsCtsGivesThePinsToTheUartAndAssertsRts) {
    boot_hal([] { open_link(); });
    sim::testing::run_to(done);
    // 0x22 is bit 5, automatic flow control, plus bit 1, RTS. In a 16550-style UART the automatic
    // mode drives RTS only while the RTS bit is set too, so both are needed.
    EXPECT_EQ(uart_state(UartPort::Usart0).mcr, 0x22u);
    EXPECT_TRUE(intercom_line().chip_rts_asserted());
    const auto cts = gpio().config(Bank::Hp, 56);
    EXPECT_TRUE(cts.input);
    EXPECT_EQ(cts.mode, 2u);
    EXPECT_EQ(cts.pull, 1u);
    EXPECT_TRUE(cts.fast_slew);
    const auto rts = gpio().config(Bank::Hp, 53);
    EXPECT_FALSE(rts.input);
    EXPECT_EQ(rts.mode, 2u);
    EXPECT_TRUE(rts.fast_slew);
}

TEST(HalSerialPins, TheCtsPinReadsTheOtherEndsRtsLevel) {
    static std::vector<bool> levels;
    static int step = 0;
    boot_hal([] {
        open_link();
        for (int i = 0; i < 3; ++i) {
            levels.push_back(qoro_hal_serial_get_pin_state(&usart0, QoroHalSerialPinCts));
            step = i + 1;
            // Holds the body until the test has changed the line. The test answers with 10, 20 and
            // 30, which match neither the step just set nor the next one it waits for, so the two
            // sides cannot confuse their turns.
            while (step == i + 1) {
                qoro_delay_ms(1);
            }
        }
    });
    ASSERT_TRUE(run_until([] { return step == 1; }));
    intercom_line().set_rts(true);
    step = 10;
    ASSERT_TRUE(run_until([] { return step == 2; }));
    intercom_line().set_rts(false);
    step = 20;
    ASSERT_TRUE(run_until([] { return step == 3; }));
    step = 30;
    sim::testing::run_to(done);
    // High while the other end holds its RTS de-asserted, low while asserted.
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true}));
}

TEST(HalSerialRx, PolledBytesArriveInOrderAsRtsLetsTheOtherEndSendOneAtATime) {
    static std::string got;
    static int rts_changes = 0;
    boot_hal([] {
        open_link();
        while (got.size() < 5) {
            if (qoro_hal_serial_rx_available(&usart0)) {
                got.push_back(static_cast<char>(qoro_hal_serial_rx(&usart0)));
            }
        }
    });
    // Set before the board runs, since the count below includes the first assertion of RTS in
    // open_link. The bytes sent next wait at the other end until that assertion.
    intercom_line().on_rts_change([](bool) { ++rts_changes; });
    intercom_line().send("hello");
    sim::testing::run_to(done);
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(intercom_line().send_backlog(), 0u);
    // Asserted at the set-up, then de-asserted by each byte and asserted by its read.
    EXPECT_EQ(rts_changes, 1 + 2 * 5);
}

TEST(HalSerialRx, BytesSentAgainstFlowControlOverrunTheFullFifoAndAreLost) {
    static std::string got;
    static bool start_reading = false;
    static uint32_t line_status = 0;
    boot_hal([] {
        open_link();
        while (!start_reading) {
            qoro_delay_ms(1);
        }
        // A read of LSR clears the overrun bit in a 16550-style UART, so the status is saved
        // before the loop makes any call that may read it.
        line_status = USART0->LSR;
        while (qoro_hal_serial_rx_available(&usart0)) {
            got.push_back(static_cast<char>(qoro_hal_serial_rx(&usart0)));
        }
    });
    ASSERT_TRUE(run_until([] { return intercom_line().chip_rts_asserted(); }));
    intercom_line().set_honour_flow_control(false);
    intercom_line().send(kPattern, 60);
    sim::Board::get().run_for(sim::kMillisecond);
    EXPECT_EQ(uart_state(UartPort::Usart0).rx_level, 16u);
    // 60 bytes were sent and the FIFO holds 16, so 44 are lost. An overrun drops the newcomers:
    // the comparison at the end expects the first 16, not the last.
    EXPECT_EQ(uart_state(UartPort::Usart0).rx_overruns, 44u);
    EXPECT_FALSE(intercom_line().chip_rts_asserted());
    start_reading = true;
    sim::testing::run_to(done);
    EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(kPattern), 16));
    EXPECT_NE(line_status & USART_LSR_OE, 0u);
}

TEST(HalSerialRx, ClearingTheReceiverDropsWhatWaits) {
    static std::string got;
    static bool cleared = false;
    static bool more = false;
    boot_hal([] {
        open_link();
        while (!cleared) {
            qoro_delay_ms(1);
        }
        qoro_hal_serial_clear(&usart0, QoroHalSerialDirectionRx);
        EXPECT_FALSE(qoro_hal_serial_rx_available(&usart0));
        more = true;
        while (got.size() < 3) {
            if (qoro_hal_serial_rx_available(&usart0)) {
                got.push_back(static_cast<char>(qoro_hal_serial_rx(&usart0)));
            }
        }
    });
    ASSERT_TRUE(run_until([] { return intercom_line().chip_rts_asserted(); }));
    intercom_line().set_honour_flow_control(false);
    intercom_line().send("stale bytes behind a full fifo");
    sim::Board::get().run_for(sim::kMillisecond);
    cleared = true;
    // The new bytes may be sent only after the clear, or it would drop them with the stale ones.
    ASSERT_TRUE(run_until([] { return more; }));
    intercom_line().set_honour_flow_control(true);
    intercom_line().send("new");
    sim::testing::run_to(done);
    EXPECT_EQ(got, "new");
}

namespace {

// Written by the two callbacks and read by the tests: the counters tell how many blocks have
// ended, while handle and context keep just the latest event's values.
struct DmaEvents {
    int tx_complete = 0;
    int rx_data = 0;
    QoroHalSerialHandle* handle = nullptr;
    void* context = nullptr;
};
DmaEvents events;
// Only its address matters: it shows that the context given at registration comes back in the
// callback.
int context_marker = 0;

void on_tx(QoroHalSerialHandle* handle, QoroHalSerialTxEvent event, void* context) {
    EXPECT_EQ(event, QoroHalSerialTxEventComplete);
    events.handle = handle;
    events.context = context;
    ++events.tx_complete;
}

void on_rx(QoroHalSerialHandle* handle, QoroHalSerialRxEvent event, void* context) {
    EXPECT_EQ(event, QoroHalSerialRxEventData);
    events.handle = handle;
    events.context = context;
    ++events.rx_data;
}

uint8_t tx_block[1024];
uint8_t rx_block[1024];

void open_link_with_dma() {
    open_link();
    qoro_hal_serial_set_tx_callback(&usart0, on_tx, &context_marker);
    qoro_hal_serial_set_rx_callback(&usart0, on_rx, &context_marker);
    qoro_hal_serial_dma_init(&usart0);
}

std::string block_text(const uint8_t* block, size_t size) {
    return std::string(reinterpret_cast<const char*>(block), size);
}

}  // namespace

TEST(HalSerialDma, ABlockOf1024LeavesAtLineRateAndReportsItsCompletion) {
    for (size_t i = 0; i < sizeof(tx_block); ++i) {
        // 7 is odd, so 256 consecutive bytes take each value once: 1, 8, 15 and so on. A slip of
        // one byte or of a FIFO's length therefore shows.
        tx_block[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    boot_hal([] {
        open_link_with_dma();
        qoro_hal_serial_dma_tx(&usart0, tx_block, sizeof(tx_block));
    });
    intercom_line().set_rts(true);
    // Reaching done only means that the block was started; it leaves in the background, 1024
    // frames of 0.89 us or about 0.9 ms.
    sim::testing::run_to(done);
    EXPECT_EQ(uart_state(UartPort::Usart0).dma_acknowledges, 1u);
    ASSERT_TRUE(run_until([] { return received_count() == 1024; }, 10 * sim::kMillisecond));
    EXPECT_EQ(line_text(UartPort::Usart0), block_text(tx_block, sizeof(tx_block)));
    const auto& bytes = intercom_line().received();
    // Never a gap: the FIFO is refilled while its last byte is on the wire.
    for (size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i].at - bytes[i - 1].at != frame_of(11250000)) {
            ADD_FAILURE() << "gap before byte " << i << ": " << bytes[i].at - bytes[i - 1].at;
        }
    }
    EXPECT_EQ(events.tx_complete, 1);
    EXPECT_EQ(events.handle, &usart0);
    EXPECT_EQ(events.context, &context_marker);
}

TEST(HalSerialDma, FlowControlHoldsABlockAndItsCompletion) {
    boot_hal([] {
        open_link_with_dma();
        // The contents do not matter here, only the count. The call returns although CTS blocks
        // the line, so the body ends while the block is held.
        qoro_hal_serial_dma_tx(&usart0, tx_block, 100);
    });
    sim::testing::run_to(done);
    sim::Board::get().run_for(5 * sim::kMillisecond);
    EXPECT_EQ(received_count(), 0u);
    EXPECT_EQ(events.tx_complete, 0);  // 84 bytes still wait for room in the FIFO
    intercom_line().set_rts(true);
    ASSERT_TRUE(run_until([] { return received_count() == 100; }, 10 * sim::kMillisecond));
    // By the time the 100th byte has arrived, the FIFO has taken the last one from the DMA, so the
    // completion must already have been reported.
    EXPECT_EQ(events.tx_complete, 1);
}

TEST(HalSerialDma, ReceiveBlocksFillInOrderAlsoWithBytesThatWaitedBeforeTheStart) {
    static std::string first;
    static bool first_full = false;
    static bool arm_second = false;
    boot_hal([] {
        open_link_with_dma();
        qoro_hal_serial_dma_rx_start(&usart0, rx_block, 1000);
        while (events.rx_data != 1) {
            qoro_delay_ms(1);
        }
        first = block_text(rx_block, 1000);
        first_full = true;
        while (!arm_second) {
            qoro_delay_ms(1);
        }
        // Clears the first block out, so bytes left over from it cannot pass for received ones.
        std::memset(rx_block, 0, sizeof(rx_block));
        qoro_hal_serial_dma_rx_start(&usart0, rx_block, 1024);
        while (events.rx_data != 2) {
            qoro_delay_ms(1);
        }
    });
    std::string sent;
    for (size_t i = 0; i < 2024; ++i) {
        // The letters repeat after 26 bytes and 1000 = 38 * 26 + 12, so the second block must
        // begin with 'm'; a byte lost or doubled between the blocks shifts everything after it.
        sent.push_back(static_cast<char>('a' + i % 26));
    }
    intercom_line().send(sent);
    ASSERT_TRUE(run_until([] { return first_full; }));
    EXPECT_EQ(first, sent.substr(0, 1000));
    // The next byte waits in the FIFO and RTS holds the rest back.
    sim::Board::get().run_for(5 * sim::kMillisecond);
    // One waiting byte is enough to make the port drop RTS, so the level is 1 and not 16. That
    // byte becomes the first of the second block.
    EXPECT_EQ(uart_state(UartPort::Usart0).rx_level, 1u);
    EXPECT_FALSE(intercom_line().chip_rts_asserted());
    arm_second = true;
    sim::testing::run_to(done);
    EXPECT_EQ(block_text(rx_block, 1024), sent.substr(1000, 1024));
    EXPECT_EQ(events.handle, &usart0);
    EXPECT_EQ(events.context, &context_marker);
    EXPECT_EQ(intercom_line().send_backlog(), 0u);
}

// What the other end puts on the line, and the receive events the UART's
// interrupt turns it into, with the bytes the callback drained.
namespace {

// One line condition: the interrupts to enable, the receive trigger, what the other end sends, and
// the exact events and bytes that must come of it.
struct LineCase {
    const char* name;
    uint32_t interrupt_enables;
    uint32_t rx_trigger;  // FCR receive trigger field: 0 one byte, 2 eight bytes
    void (*send)();
    std::vector<int> events;
    std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) { return out << c.name; }

struct LineRun {
    std::vector<int> events;
    std::string bytes;
};
LineRun line_run;

// Takes the bytes on data and time-out events, as a reader would; an error
// event only tells.
void drain_into_run(QoroHalSerialHandle* handle, QoroHalSerialRxEvent event, void*) {
    line_run.events.push_back(event);
    // An error event leaves the byte in the FIFO. The data event that follows reads it, which is
    // why the framing error and break cases expect two events but one byte.
    if (event != QoroHalSerialRxEventData && event != QoroHalSerialRxEventIdle) {
        return;
    }
    // Reads until the FIFO is empty, since one event can stand for several bytes, as with the
    // three under a trigger of eight.
    while (qoro_hal_serial_rx_available(handle)) {
        line_run.bytes.push_back(static_cast<char>(qoro_hal_serial_rx(handle)));
    }
}

class HalSerialLineEvents : public ::testing::TestWithParam<LineCase> {};

}  // namespace

TEST_P(HalSerialLineEvents, ReachTheCallbackFromTheInterrupt) {
    static LineCase c;
    static bool armed = false;
    c = GetParam();
    boot_hal([] {
        open_link();
        qoro_hal_serial_set_rx_callback(&usart0, drain_into_run, nullptr);
        // The driver enables none of these in this build; the test does, to
        // reach every branch of the routine.
        USART0->FCR = USART_FCR_FIFOE | (c.rx_trigger << USART_FCR_RT_Pos);
        USART0->IER = c.interrupt_enables;
        NVIC_SetPriority(USART0_IRQn, 10);
        NVIC_EnableIRQ(USART0_IRQn);
        armed = true;
        // Ends as soon as the expected number of events is in; a case with too few keeps waiting
        // and done is not reached.
        while (line_run.events.size() < c.events.size()) {
            qoro_delay_ms(1);
        }
        qoro_delay_ms(5);  // nothing more comes
        NVIC_DisableIRQ(USART0_IRQn);
        USART0->IER = 0;
        // Collects what no event drained. In the overrun case that is the whole FIFO, 16 bytes,
        // because an error event reads nothing.
        while (qoro_hal_serial_rx_available(&usart0)) {
            line_run.bytes.push_back(static_cast<char>(qoro_hal_serial_rx(&usart0)));
        }
    });
    // Nothing comes before the set-up above is complete: a byte that came
    // under the driver's trigger of one would hold the rest back with RTS and
    // time out on its own.
    ASSERT_TRUE(run_until([] { return armed; }));
    ASSERT_TRUE(intercom_line().chip_rts_asserted());
    c.send();
    sim::testing::run_to(done);
    EXPECT_EQ(line_run.events, c.events);
    EXPECT_EQ(line_run.bytes, c.bytes);
}

// In a 16550-style UART, ERBFI enables both the data and the character time-out interrupt, and
// ELSI those for errors and breaks. The two cases with just one of them isolate a time-out and an
// overrun; the framing error and break cases use both and show the order.
INSTANTIATE_TEST_SUITE_P(
    Line, HalSerialLineEvents,
    ::testing::Values(
        LineCase{"DataAtTheTrigger", USART_IER_ERBFI | USART_IER_ELSI, 0,
                 [] { intercom_line().send("x"); },
                 {QoroHalSerialRxEventData},
                 "x"},
        // Three bytes under a trigger of eight: only the time-out reports them.
        LineCase{"CharacterTimeoutBelowTheTrigger", USART_IER_ERBFI, 2,
                 [] { intercom_line().send("abc"); },
                 {QoroHalSerialRxEventIdle},
                 "abc"},
        // The line status comes first; the byte itself is still delivered.
        LineCase{"FramingError", USART_IER_ERBFI | USART_IER_ELSI, 0,
                 [] { intercom_line().send_with_framing_error('f'); },
                 {QoroHalSerialRxEventFrameError, QoroHalSerialRxEventData},
                 "f"},
        LineCase{"Break", USART_IER_ERBFI | USART_IER_ELSI, 0,
                 [] { intercom_line().send_break(); },
                 {QoroHalSerialRxEventBreak, QoroHalSerialRxEventData},
                 std::string(1, '\0')},
        // Data interrupts off: the FIFO fills and the 17th byte is lost.
        LineCase{"OverrunOfTheFullFifo", USART_IER_ELSI, 0,
                 [] {
                     // An other end that obeyed RTS would stop after the first byte and the FIFO
                     // would not fill. 17 is one byte more than it holds.
                     intercom_line().set_honour_flow_control(false);
                     intercom_line().send(kPattern, 17);
                 },
                 {QoroHalSerialRxEventOverrunError},
                 std::string(reinterpret_cast<const char*>(kPattern), 16)}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(HalSerialInterrupt, AnyOtherCauseIsFatal) {
    boot_hal([] {
        qoro_hal_serial_init(&usart0, 11250000);
        // The transmit FIFO is empty after opening, so this cause is pending at once, and the
        // driver's routine halts on it. The test does not enable the interrupt in the NVIC; the
        // direct call below is the way in.
        USART0->IER = USART_IER_ETBEI;  // transmit holding register empty
        IRQ038_Handler();
    });
    EXPECT_TRUE(sim::testing::halted_with("Fatal Error")) << sim::testing::log_text();
}
