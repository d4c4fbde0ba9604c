// The serial control: the log port on the ULP UART, handing out ports, the
// log moving off and back onto its port, the log configuration, and the
// driver thread.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "clock.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_log.h"
#include "qoro_hal_clock.h"
#include "qoro_hal_dma.h"
#include "qoro_hal_resources.h"
#include "qoro_hal_serial.h"
#include "qoro_hal_serial_control.h"
#include "qoro_hal_serial_control_i.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/testing/core_support.h"
#include "task.h"
#include "uart.h"

using Gate = sim::soc::Clocks::GateRegister;
using sim::soc::clocks;
using sim::soc::log_port_text;
using sim::soc::log_port_wait_for;
using sim::soc::uart_line;
using sim::soc::uart_state;
using sim::soc::UartPort;
using sim::testing::log_contains;

namespace {

// Set by the boot thread once the body has returned. Tests that expect a normal end run the board
// up to it; tests that expect a halt look at the halt reason instead.
bool done = false;
// Carries the body into the thread: the lambda handed to boot_threads captures nothing, so it can
// reach only globals and statics. The bodies are plain function pointers too, which is why the
// tests keep their results in static locals.
void (*body_to_run)() = nullptr;

// Boots as "Init" does up to and including the serial control, then runs `body`.
void boot_control(void (*body)()) {
    body_to_run = body;
    sim::testing::boot_threads([] {
        qoro_hal_clock_init_early();
        qoro_hal_dma_init_early();
        qoro_hal_resources_init_early();
        qoro_hal_clock_init();
        qoro_hal_serial_control_init();
        body_to_run();
        done = true;
    });
}

bool on_log_port(const std::string& text) {
    return log_port_text().find(text) != std::string::npos;
}

// Lets every byte handed to the port leave the wire.
void drain_log_port() {
    // At 230400 baud a 10-bit frame lasts about 43.4 us, so 20 ms carries some 460 bytes; at
    // 115200 it is about 230. More text than that waiting would need a longer run.
    sim::Board::get().run_for(20 * sim::kMillisecond);
}

bool ulp_uart_gated_on() {
    return clocks().gate_on(Gate::Ulp, 9) && clocks().gate_on(Gate::Ulp, 10) &&
           clocks().gate_on(Gate::M4Reg1, 31);
}

// Not the negation of the check above: a port with only some of its three gates on fails both, so
// a half-finished close or open shows.
bool ulp_uart_gated_off() {
    return !clocks().gate_on(Gate::Ulp, 9) && !clocks().gate_on(Gate::Ulp, 10) &&
           !clocks().gate_on(Gate::M4Reg1, 31);
}

sim::Time frame_of(uint32_t baud) {
    // One start bit, eight data bits and one stop bit; adding half the baud rate rounds the
    // division to the nearest tick instead of down.
    return (10 * sim::kSecond + baud / 2) / baud;
}

TaskStatus_t task_named(const char* name) {
    TaskStatus_t tasks[32];
    // FreeRTOS fills nothing and returns 0 when the array is too small, so with more than 32 tasks
    // the search ends in the failure below.
    const UBaseType_t count = uxTaskGetSystemState(tasks, 32, nullptr);
    for (UBaseType_t i = 0; i < count; ++i) {
        if (std::string(tasks[i].pcTaskName) == name) {
            return tasks[i];
        }
    }
    ADD_FAILURE() << "no task " << name;
    // ADD_FAILURE does not leave the function, so an empty status goes back and the caller's own
    // expectations still run.
    return TaskStatus_t{};
}

}  // namespace

TEST(HalSerialControlLog, LinesReachTheUlpUartAt230400FromTheInitOnAsText) {
    boot_control([] { QORO_LOG_I("Probe", "hello log port"); });
    sim::testing::run_to(done);
    ASSERT_TRUE(log_port_wait_for("hello log port\r\n", 20 * sim::kMillisecond));
    const sim::soc::UartState state = uart_state(UartPort::UlpUart);
    // The divisor counts in 64ths: 180 MHz / (16 * 230400) = 48.828125, and times 64 that is 3125.
    EXPECT_EQ(state.divisor, 3125u);
    EXPECT_EQ(state.lcr, USART_LCR_8N1);
    // The clock set-up logged before the log port existed: only the capture has it.
    EXPECT_TRUE(log_contains("[QoroHalClock] \x1b[0mInit OK"));
    EXPECT_FALSE(on_log_port("QoroHalClock"));

    // The whole line, byte after byte without a pause, one 10-bit frame apart.
    const std::string line_start = "\x1b[0;32m[I][Probe]";
    const size_t first = log_port_text().find(line_start);
    ASSERT_NE(first, std::string::npos);
    // find gives the index of the carriage return; one more is the line feed, so the loop below
    // covers the line's last byte too.
    const size_t last = log_port_text().find("\r\n", first) + 1;
    const auto& bytes = uart_line(UartPort::UlpUart).received();
    ASSERT_EQ(bytes.size(), log_port_text().size());
    for (size_t i = first + 1; i <= last; ++i) {
        ASSERT_EQ(bytes[i].at - bytes[i - 1].at, frame_of(230400)) << "byte " << i;
    }
}

TEST(HalSerialControlLog, TheLogPortSinkGetsEachByteAsItLeavesTheWire) {
    static std::string sunk;
    sim::soc::log_port_set_sink([](const uint8_t* data, size_t size) {
        sunk.append(reinterpret_cast<const char*>(data), size);
    });
    boot_control([] { QORO_LOG_W("Probe", "to the sink"); });
    sim::testing::run_to(done);
    ASSERT_TRUE(log_port_wait_for("to the sink\r\n", 20 * sim::kMillisecond));
    EXPECT_EQ(sunk, log_port_text());
}

TEST(HalSerialControlLog, AnEmptyMessageIsNoCrash) {
    boot_control([] {
        QORO_LOG_I("Probe", "%s", "");
        QORO_LOG_I("Probe", "after");
    });
    sim::testing::run_to(done);
    EXPECT_TRUE(log_port_wait_for("[Probe] \x1b[0m\r\n", 20 * sim::kMillisecond));
    EXPECT_TRUE(log_port_wait_for("after\r\n", 20 * sim::kMillisecond));
}

TEST(HalSerialControlLog, ACrashReportReachesTheLogPortWithInterruptsMasked) {
    boot_control([] {
        QORO_LOG_I("Probe", "about to fail");
        qoro_check(1 + 1 == 3);
    });
    ASSERT_TRUE(sim::testing::halted_with("qoro_check failed"));
    EXPECT_EQ(sim::Board::get().halt_reason(), "halted with interrupts masked");
    // The report as the port carried it, up to its last byte, is the report
    // every sink got.
    const std::string& captured = sim::testing::log_text();
    const size_t report = captured.find("\r\n\x1b[0;31m[CRASH]");
    ASSERT_NE(report, std::string::npos);
    const std::string expected = captured.substr(report);
    // Without this guard a port text shorter than the report would wrap the unsigned subtraction
    // below and make substr throw.
    ASSERT_GE(log_port_text().size(), expected.size());
    EXPECT_EQ(log_port_text().substr(log_port_text().size() - expected.size()), expected);
    EXPECT_NE(expected.find("[CRASH][test] qoro_check failed"), std::string::npos);
    EXPECT_NE(expected.find("System halted. Connect debugger for more info\r\n"),
              std::string::npos);
}

TEST(HalSerialControlAcquire, Usart0TwiceGivesAHandleThenNull) {
    static QoroHalSerialHandle* first = nullptr;
    // Starts as a non-null value, so the null checked below must come from the second call.
    static QoroHalSerialHandle* second = reinterpret_cast<QoroHalSerialHandle*>(1);
    boot_control([] {
        first = qoro_hal_serial_control_acquire(QoroHalSerialIdUsart0);
        second = qoro_hal_serial_control_acquire(QoroHalSerialIdUsart0);
        QORO_LOG_I("Probe", "log unmoved");
    });
    sim::testing::run_to(done);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, QoroHalSerialIdUsart0);
    EXPECT_TRUE(first->in_use);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(log_port_wait_for("log unmoved", 20 * sim::kMillisecond));
}

TEST(HalSerialControlAcquire, TheLogsPortMovesTheLogOffItAndASecondAcquireGivesNull) {
    static QoroHalSerialHandle* first = nullptr;
    static QoroHalSerialHandle* second = reinterpret_cast<QoroHalSerialHandle*>(1);
    static bool closed = false;
    boot_control([] {
        QORO_LOG_I("Probe", "still on the port");
        first = qoro_hal_serial_control_acquire(QoroHalSerialIdUlpuart);
        // Read in the body straight after the acquire, before an owner could open the port again:
        // acquire waits for the driver thread, so the log must already be closed here.
        closed = ulp_uart_gated_off();
        QORO_LOG_I("Probe", "no longer on the port");
        second = qoro_hal_serial_control_acquire(QoroHalSerialIdUlpuart);
    });
    sim::testing::run_to(done);
    drain_log_port();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, QoroHalSerialIdUlpuart);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(on_log_port("still on the port"));
    EXPECT_FALSE(on_log_port("no longer on the port"));
    EXPECT_TRUE(log_contains("no longer on the port"));
}

TEST(HalSerialControlLogging, IdMaxTurnsTheLogPortOffAndAPortTurnsItBackOnAtItsRate) {
    static bool off = false;
    boot_control([] {
        QORO_LOG_I("Probe", "first");
        qoro_hal_serial_control_set_logging_config(QoroHalSerialIdMax, 230400);
        off = ulp_uart_gated_off();
        QORO_LOG_I("Probe", "second");
        qoro_hal_serial_control_set_logging_config(QoroHalSerialIdUlpuart, 115200);
        QORO_LOG_I("Probe", "third");
    });
    sim::testing::run_to(done);
    drain_log_port();
    EXPECT_TRUE(off);
    EXPECT_TRUE(on_log_port("first"));
    EXPECT_FALSE(on_log_port("second"));
    EXPECT_TRUE(on_log_port("third"));
    EXPECT_TRUE(ulp_uart_gated_on());
    // 180 MHz / (16 * 115200) * 64 = 6250, twice the 3125 of 230400 baud: the port came back at
    // the new rate, not the old.
    EXPECT_EQ(uart_state(UartPort::UlpUart).divisor, 6250u);
    EXPECT_EQ(uart_line(UartPort::UlpUart).frame_time(), frame_of(115200));
}

struct LoggingCase {
    const char* name;
    QoroHalSerialId id;
    uint32_t baud;
};

std::ostream& operator<<(std::ostream& out, const LoggingCase& c) {
    return out << c.name;
}

class HalSerialControlLoggingLimits : public ::testing::TestWithParam<LoggingCase> {};

TEST_P(HalSerialControlLoggingLimits, IsFatal) {
    static LoggingCase config;
    config = GetParam();
    boot_control([] { qoro_hal_serial_control_set_logging_config(config.id, config.baud); });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed")) << sim::testing::log_text();
}

// The rates lie one step outside the limits of 9600 and 4,000,000. QoroHalSerialIdMax is a valid
// request that turns the log off, so the bad id has to lie beyond it.
INSTANTIATE_TEST_SUITE_P(
    HalSerialControlCases, HalSerialControlLoggingLimits,
    ::testing::Values(LoggingCase{"baud_4000001", QoroHalSerialIdUlpuart, 4000001},
                      LoggingCase{"baud_9599", QoroHalSerialIdUlpuart, 9599},
                      LoggingCase{"id_above_max", static_cast<QoroHalSerialId>(4), 230400}),
    [](const ::testing::TestParamInfo<LoggingCase>& info) { return std::string(info.param.name); });

TEST(HalSerialControlLogging, TheLimitsThemselvesAreAccepted) {
    boot_control([] {
        qoro_hal_serial_control_set_logging_config(QoroHalSerialIdUlpuart, 4000000);
        // The second call replaces the first, so 9600 is the rate left: 180 MHz / (16 * 9600) * 64
        // = 75000. A byte then takes about 1 ms, hence the longer wait for the text.
        qoro_hal_serial_control_set_logging_config(QoroHalSerialIdUlpuart, 9600);
        QORO_LOG_I("Probe", "slow");
    });
    sim::testing::run_to(done);
    EXPECT_EQ(uart_state(UartPort::UlpUart).divisor, 75000u);
    EXPECT_TRUE(log_port_wait_for("slow", sim::kSecond));
}

TEST(HalSerialControlRelease, ReleasingTheLogsPortPutsTheLogBack) {
    boot_control([] {
        QoroHalSerialHandle* port = qoro_hal_serial_control_acquire(QoroHalSerialIdUlpuart);
        // At 9600 the divisor is 75000, so the 3125 expected at the end shows that the release
        // opened the port anew at the log's rate.
        qoro_hal_serial_init(port, 9600);  // the owner opens it
        QORO_LOG_I("Probe", "while taken");
        // The public header has no release call, so the request goes straight to the driver
        // thread, which has served it when this returns.
        qoro_hal_serial_control_request(QoroHalSerialControlMessageTypeRelease, port, nullptr);
        QORO_LOG_I("Probe", "back again");
    });
    sim::testing::run_to(done);
    drain_log_port();
    EXPECT_FALSE(on_log_port("while taken"));
    EXPECT_TRUE(on_log_port("back again"));
    EXPECT_EQ(uart_state(UartPort::UlpUart).divisor, 3125u);
}

TEST(HalSerialControlRelease, AHandleThatIsNotInUseIsAFatalAssertion) {
    boot_control([] {
        QoroHalSerialHandle* port = qoro_hal_serial_control_acquire(QoroHalSerialIdUart1);
        qoro_hal_serial_init(port, 115200);
        qoro_hal_serial_control_request(QoroHalSerialControlMessageTypeRelease, port, nullptr);
        EXPECT_FALSE(port->in_use);
        QORO_LOG_I("Probe", "released once");
        // The assertion fails in the thread that serves the request, so the crash report names
        // SerialControlDriver and not the caller.
        qoro_hal_serial_control_request(QoroHalSerialControlMessageTypeRelease, port, nullptr);
    });
    EXPECT_TRUE(sim::testing::halted_with("[CRASH][SerialControlDriver] qoro_assert failed"))
        << sim::testing::log_text();
    EXPECT_TRUE(log_contains("released once"));
}

TEST(HalSerialControlRequests, TheInUseQueryTellsWhetherAPortIsTaken) {
    // Both start opposite to the expected answer, so a request that wrote nothing would fail the
    // test.
    static bool before = true;
    static bool after = false;
    boot_control([] {
        QoroHalSerialId id = QoroHalSerialIdUsart0;
        // The addresses of a local and a static are passed through to the other thread; that works
        // because the call waits until the request is served.
        qoro_hal_serial_control_request(QoroHalSerialControlMessageTypeIsBusy, &id, &before);
        qoro_hal_serial_control_acquire(QoroHalSerialIdUsart0);
        qoro_hal_serial_control_request(QoroHalSerialControlMessageTypeIsBusy, &id, &after);
    });
    sim::testing::run_to(done);
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
}

TEST(HalSerialControlThread, RunsAsSerialControlDriverAtTheHighestFirmwarePriority) {
    boot_control([] {});
    sim::testing::run_to(done);
    const TaskStatus_t task = task_named("SerialControlDriver");
    EXPECT_EQ(task.uxBasePriority, 18u);
    // With no request to serve the thread must be blocked, not ready: at this priority a polling
    // loop would starve lower threads.
    EXPECT_EQ(task.eCurrentState, eBlocked);
}

TEST(HalSerialControlThread, AStopParksTheThreadInsteadOfEndingIt) {
    boot_control([] {
        qoro_hal_serial_control_request(QoroHalSerialControlMessageTypeStop, nullptr, nullptr);
        // The stop is answered, so the body goes on; the delay lets the driver thread run past its
        // loop. A FreeRTOS task may not return from its function, so the thread has to end up
        // suspended.
        qoro_delay_ms(10);
    });
    sim::testing::run_to(done);
    sim::Board::get().run_for(10 * sim::kMillisecond);
    EXPECT_FALSE(sim::Board::get().halted()) << sim::testing::log_text();
    EXPECT_EQ(task_named("SerialControlDriver").eCurrentState, eSuspended);
}

TEST(HalSerialControlThread, InitialisingTwiceIsFatal) {
    boot_control([] { qoro_hal_serial_control_init(); });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed"));
}

TEST(HalSerialControlThread, AcquireBeforeInitIsFatal) {
    // Boots without the set-up chain of boot_control, so no driver thread exists to answer.
    sim::testing::boot_threads([] { qoro_hal_serial_control_acquire(QoroHalSerialIdUsart0); });
    EXPECT_TRUE(sim::testing::halted_with("qoro_check failed"));
}
