// The chip's three 16550-style UARTs (DesignWare kind): USART0 (0x44000000,
// IRQ 38, DMA channels 24 receive and 25 transmit), UART1 (0x45020000, IRQ 39,
// channels 26 and 27) and the ULP UART (0x24041800, IRQ 12, no DMA).
//
// Registers: divisor latch (DLL, DLH behind LCR.DLAB) with the fractional
// divisor DLF (1/64 units), line control, FIFO control (its FIFO enable
// echoed in IIR bits 6 and 7, DMA mode, trigger levels), IIR, LSR, MSR, the
// status register USR, the FIFO levels, the software reset SRR, the shadow
// FIFO enable SFE, the DMA software acknowledge DMASA, and modem control
// with RTS and automatic flow control (AFCE). Both FIFOs hold 16 bytes. A
// register access needs the port's bus clock gate (USART0: USART1_PCLK,
// UART1: USART2_PCLK, ULP UART: ULP PCLK_UART); an access while it is off
// stops the test.
//
// Timing, in board time: a frame is 1 start bit, the data bits, the parity
// bit if any and the stop bits (10 bits for 8N1); the bit time is
// divisor / (4 x UART clock), where the UART clock is the core clock (the
// sources the firmware selects, 1 for USART0 and UART1 and 6 for the ULP
// UART, run at the SoC clock, undivided; other selects stop the test). A
// port runs while its clock gates are on and its divisor is not 0. The
// transmit FIFO drains one frame at a time; a byte reaches the other end
// when its stop bit ends. With AFCE set the transmitter starts no new byte
// while CTS is de-asserted (the byte on the wire finishes). With FIFOs
// enabled and AFCE and RTS set, RTS is de-asserted while the receive FIFO
// holds at least its trigger level (1, 4, 8 or 14 bytes).
//
// DMA (FCR.DMAM, mode 1): when the transmit FIFO is at or below its empty
// trigger the port asks the uDMA model for items until the FIFO is full;
// while the receive FIFO holds bytes it asks for them to be taken. A request
// the controller cannot serve waits until the firmware starts the channel.
//
// The outside of each port is a UartLineEnd, the other end of its wire.
// Call it from the test's thread while the board is paused, or in board
// context (a device event, a post); its callbacks run in board context.
// Lines start de-asserted (high). USART0's CTS input is wired to HP pin 56
// (the firmware reads it as a GPIO too): set_rts() drives that pin through
// the GPIO model. UART1 and the ULP UART have no CTS pin: their CTS reads
// asserted.
//
// The ULP UART is the log port; the log_port_* functions read it as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/clock.h"

namespace sim::soc {

enum class UartPort { Usart0 = 0, Uart1 = 1, UlpUart = 2 };

struct UartByte {
    uint8_t value;
    Time at;  // when its stop bit ended
};

class UartLineEnd {
  public:
    // ---- what the other end receives
    // Each byte the chip transmits, as its stop bit ends.
    void on_receive(std::function<void(uint8_t value)> sink);
    // Every change of the chip's RTS output (true: asserted, low).
    void on_rts_change(std::function<void(bool asserted)> watcher);
    bool chip_rts_asserted() const;
    // Every byte the chip transmitted so far (unless recording is off). Once
    // the board has halted this includes the bytes that were still in the
    // transmit FIFO: the UART sends them on its own after the core stopped.
    const std::vector<UartByte>& received();
    void clear_received();
    // Off: received() (and on the ULP UART log_port_text()) keep nothing
    // more; the callbacks still see every byte.
    void set_recording(bool keep);

    // ---- what the other end sends
    // Queues bytes for the chip, sent one frame after the other at the
    // port's line rate while the port runs. A well-behaved end (the default)
    // starts no byte while the chip's RTS is de-asserted; one that ignores
    // flow control sends anyway, and a byte that completes while the receive
    // FIFO is full is lost and sets the overrun error (LSR.OE), as on a line.
    void send(const uint8_t* data, size_t size);
    void send(std::string_view text);
    // Queues one frame whose stop bit reads 0: the byte enters the FIFO and
    // LSR.FE shows once it is the oldest there.
    void send_with_framing_error(uint8_t value);
    // Queues a break (the line held low for a frame and more): a 0 byte with
    // LSR.BI, in the same way.
    void send_break();
    void set_honour_flow_control(bool honour);
    // Bytes queued and not yet started on the wire.
    size_t send_backlog() const;
    // The other end's RTS, which is the chip's CTS.
    void set_rts(bool asserted);
    bool rts_asserted() const;

    // ---- the line
    uint32_t divisor() const;  // in 1/64 of the 16x oversampling clock; 0: not set
    Time frame_time() const;   // kForever while the port does not run

  private:
    friend class UartModel;
    explicit UartLineEnd(int port) : port_(port) {}
    int port_;
};

UartLineEnd& uart_line(UartPort port);
// USART0: the intercom link's wire.
UartLineEnd& intercom_line();

// What the registers hold, for tests.
struct UartState {
    uint32_t dll, dlh, dlf;
    uint32_t divisor;  // (DLH << 14) | (DLL << 6) | DLF
    uint32_t lcr, mcr, ier;
    bool fifo_enabled;
    bool dma_mode;
    bool clocked;  // gates on, clock select as modelled
    size_t tx_level, rx_level;
    size_t rx_overruns;  // bytes lost to a full receive FIFO so far
    uint32_t dma_acknowledges;  // writes to DMASA
};
UartState uart_state(UartPort port);

// ---- the log port (the ULP UART)
// The bytes transmitted so far, as text (with the same halt rule as
// UartLineEnd::received()).
const std::string& log_port_text();
// Runs the board until `text` appears in the log port's text at or after
// `from` (a position in log_port_text()), at most `within` of board time.
bool log_port_wait_for(const std::string& text, Time within, size_t from = 0);
// Called with each transmitted byte, in board context (the firmware program
// writes them to its output).
void log_port_set_sink(std::function<void(const uint8_t* data, size_t size)> sink);
void log_port_clear();

}  // namespace sim::soc
