/*
 * Models three serial ports as bus devices whose lines run in board time. A register access, a
 * finished frame, a change of the peer's RTS or a DMA channel start changes some state and then
 * calls settle(), which repeats the follow-up work (DMA moves, starting frames, RTS) until nothing
 * more changes and then sets the interrupt line. Bytes go from the data register through the
 * transmit FIFO and a one-byte shifter to deliver(); the peer's bytes wait in a backlog and enter
 * the receive FIFO as their frames end. UartLineEnd and the free functions forward to the models,
 * which are built once and never destroyed.
 */
#include "uart.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "clock.h"
#include "gpio.h"
#include "sim/board.h"
#include "sim/bus.h"
#include "sim/cpu.h"
#include "si91x_uart_regs.h"
#include "udma.h"

namespace sim::soc {
namespace {

constexpr size_t kFifoDepth = USART_FIFO_DEPTH;
constexpr int kNoChannel = -1;
constexpr int kUsart0CtsPin = 56;  // HP pin of USART0's CTS line
// Four frames of silence with bytes waiting raise the character timeout; at 10 bits a frame that
// is 40 bit times.
constexpr uint32_t kCharTimeoutFrames = 4;

// A character as the receiver assembled it: its line errors travel with it
// through the FIFO and show in LSR once it is the oldest one there.
struct RxChar {
    uint8_t value;
    uint32_t errors;  // USART_LSR_FE, USART_LSR_BI
};

// One clock gate: a gate register and the bit in it.
struct Gate {
    Clocks::GateRegister reg;
    unsigned bit;
};

// The fixed facts that set one port apart from the others; a port without DMA has kNoChannel in
// both channel fields, and the request tests check for that before they use a channel.
struct PortWiring {
    const char* name;
    uint32_t base;
    int irq;
    int dma_rx;
    int dma_tx;
    Gate pclk;
    std::vector<Gate> sclk;  // every gate the line needs besides pclk
    bool has_cts_pin;
};

// The table is a function-local static because the models are built during static initialisation
// and need it complete by then. Each model keeps a reference into it, so its entries must not
// move.
const std::array<PortWiring, 3>& wiring() {
    using Reg = Clocks::GateRegister;
    static const std::array<PortWiring, 3> table = {{
        {.name = "USART0",
         .base = USART0_BASE,
         .irq = 38,
         .dma_rx = 24,
         .dma_tx = 25,
         .pclk = {Reg::M4Reg1, 0},  // USART1_PCLK
         .sclk = {{Reg::M4Reg1, 1}},
         .has_cts_pin = true},
        {.name = "UART1",
         .base = UART1_BASE,
         .irq = 39,
         .dma_rx = 26,
         .dma_tx = 27,
         .pclk = {Reg::M4Reg1, 2},  // USART2_PCLK
         .sclk = {{Reg::M4Reg1, 3}},
         .has_cts_pin = false},
        {.name = "ULP UART",
         .base = ULP_UART_BASE,
         .irq = 12,
         .dma_rx = kNoChannel,
         .dma_tx = kNoChannel,
         .pclk = {Reg::Ulp, 9},                        // PCLK_UART
         .sclk = {{Reg::Ulp, 10}, {Reg::M4Reg1, 31}},  // SCLK_UART, ULPSS_CLK
         .has_cts_pin = false},
    }};
    return table;
}

// Being noreturn, this also lets the fault branches of read() end without a return value.
[[noreturn]] void model_fault(const char* port, const char* text, uint32_t value) {
    std::fprintf(stderr, "virtual board: %s: %s 0x%08x\n", port, text, value);
    std::abort();
}

}  // namespace

// The model of one port. State changes are made first and settle() is called afterwards, so code
// that adds a new way to change FIFOs, modem lines or enables has to end in settle() too, or the
// interrupt line and RTS go stale.
class UartModel final : public BusDevice {
  public:
    explicit UartModel(int index) : index_(index), wiring_(wiring()[index]), line_(index) {
        bus().map(wiring_.base, USART0_BLOCK_SIZE, this);
        if (wiring_.has_cts_pin) {
            // High is de-asserted, which matches the initial false of peer_rts_.
            gpio().set_input(Gpio::Bank::Hp, kUsart0CtsPin, true);
        }
        // A request the controller could not serve is asked again when the
        // firmware starts the channel.
        for (int channel : {wiring_.dma_tx, wiring_.dma_rx}) {
            if (channel != kNoChannel) {
                // The controller schedules this listener as a clock event, so it runs after the
                // register write that enabled the channel has returned. Capturing this is fine
                // because the models live until the process ends.
                udma().set_start_listener(channel, [this] { settle(); });
            }
        }
    }

    // ---- bus
    uint32_t bus_read(uint32_t offset, unsigned size) override {
        check_access(offset, size);
        // The value is taken before settle(), so the reader sees the state as it was at the
        // access; a DMA refill or a new frame caused by the read shows up in the next one.
        const uint32_t value = read(offset);
        settle();
        return value;
    }

    void bus_write(uint32_t offset, uint32_t value, unsigned size) override {
        check_access(offset, size);
        write(offset, value);
        settle();
    }

    // ---- outside
    UartLineEnd& line() { return line_; }

    void on_receive(std::function<void(uint8_t)> sink) { receive_sink_ = std::move(sink); }
    void on_rts_change(std::function<void(bool)> watcher) { rts_watcher_ = std::move(watcher); }
    bool chip_rts() const { return rts_out_; }
    const std::vector<UartByte>& received() {
        // Once the board has halted no further event would drain the transmitter, so the leftover
        // bytes are added here first.
        finish_after_halt();
        return received_;
    }
    void clear_received() { received_.clear(); }
    void set_recording(bool keep) { recording_ = keep; }
    bool recording() const { return recording_; }
    void set_byte_hook(std::function<void(uint8_t)> hook) { byte_hook_ = std::move(hook); }

    void send(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            peer_backlog_.push_back({data[i], 0});
        }
        // Starts at most one frame. The rest follow one by one, as the end of each frame calls
        // settle() and that calls start_peer() again. On a port that does not run yet the bytes
        // stay queued until a later settle() finds it running.
        start_peer();
    }
    void send_with_error(uint8_t value, uint32_t errors) {
        peer_backlog_.push_back({value, errors});
        start_peer();
    }
    void set_honour_flow_control(bool honour) {
        peer_honours_ = honour;
        start_peer();
    }
    size_t send_backlog() const { return peer_backlog_.size(); }

    void set_peer_rts(bool asserted) {
        // Without a CTS pin the call has no effect, and peer_rts() goes on returning false.
        if (!wiring_.has_cts_pin) {
            return;
        }
        if (asserted != peer_rts_) {
            // Latched on a real change only; it stays set until MSR is read, and can raise the
            // modem status interrupt meanwhile.
            msr_delta_cts_ = true;
        }
        peer_rts_ = asserted;
        gpio().set_input(Gpio::Bank::Hp, kUsart0CtsPin, !asserted);  // active low
        // A transmitter held back by CTS gets its chance to start here.
        settle();
    }
    bool peer_rts() const { return peer_rts_; }

    // The integer part counts in 64ths: DLH 0, DLL 17 and DLF 23 give 17 x 64 + 23 = 1111, a
    // divisor of about 17.36.
    uint32_t divisor() const { return (dlh_ << USART_DLH_Pos) | (dll_ << USART_DLF_BITS) | dlf_; }
    Time frame_time() const { return runs() ? frame_time_now() : kForever; }

    UartState state() const {
        // The values are positional and must stay in the order of UartState's fields. Taking the
        // snapshot clears no latch and pops no byte, and it uses clocked() instead of runs()
        // because runs() can stop the test.
        return UartState{dll_,
                         dlh_,
                         dlf_,
                         divisor(),
                         lcr_,
                         mcr_,
                         ier_,
                         fifo_enabled_,
                         dma_mode(),
                         clocked(),
                         tx_fifo_.size(),
                         rx_fifo_.size(),
                         rx_overruns_,
                         dma_acknowledges_};
    }

  private:
    // ---- registers
    void check_access(uint32_t offset, unsigned size) const {
        // The DMA controller moves single bytes to and from the data register.
        if ((size != 4 && size != 1) || (offset & 3u) != 0) {
            model_fault(wiring_.name, "access that is neither a word nor a byte at offset", offset);
        }
        // DMA moves come through the bus as well, so they too need the bus clock on.
        if (!gate_on(wiring_.pclk)) {
            model_fault(wiring_.name, "register access while its bus clock is gated off; offset",
                        offset);
        }
    }

    bool dlab() const { return (lcr_ & USART_LCR_DLAB) != 0; }

    // Three reads have side effects: the data register pops a byte, LSR clears the latched errors
    // and MSR clears the CTS change flag.
    uint32_t read(uint32_t offset) {
        switch (offset) {
            case 0x00:
                return dlab() ? dll_ : pop_rx();
            case 0x04:
                return dlab() ? dlh_ : ier_;
            case 0x08:
                // Reading IIR clears nothing: a cause stays pending until its own condition ends.
                return interrupt_id() | (fifo_enabled_ ? USART_IIR_FIFOSE_Msk : 0u);
            case 0x0C:
                return lcr_;
            case 0x10:
                return mcr_;
            case 0x14: {
                // The status has to be built before the latch is cleared, or the errors would be
                // lost unseen.
                const uint32_t value = line_status();
                lsr_errors_ = 0;
                return value;
            }
            case 0x18: {
                uint32_t value = cts_asserted() ? USART_MSR_CTS : 0u;
                if (msr_delta_cts_) {
                    value |= USART_MSR_DCTS;
                    msr_delta_cts_ = false;
                }
                return value;
            }
            case 0x1C:
                return scr_;
            case 0x7C:
                return uart_status();
            case 0x80:
                return static_cast<uint32_t>(tx_fifo_.size());
            case 0x84:
                return static_cast<uint32_t>(rx_fifo_.size());
            case 0x98:
                return fifo_enabled_ ? USART_SFE_ENABLE : 0u;
            case 0xC0:
                return dlf_;
            case 0x88:
            case 0xA8:
                model_fault(wiring_.name, "read of a write-only register at offset", offset);
            default:
                model_fault(wiring_.name, "read of an unmodelled register at offset", offset);
        }
    }

    void write(uint32_t offset, uint32_t value) {
        switch (offset) {
            case 0x00:
                if (dlab()) {
                    dll_ = value & USART_DLL_Msk;
                } else {
                    push_tx(static_cast<uint8_t>(value));
                }
                return;
            case 0x04:
                if (dlab()) {
                    dlh_ = value & 0xFFu;
                } else {
                    // Keeps bits 0 to 3 and bit 7; the others read back as 0.
                    ier_ = value & 0x8Fu;
                }
                return;
            case 0x08:
                write_fifo_control(value);
                return;
            case 0x0C:
                lcr_ = value & 0xFFu;
                return;
            case 0x10:
                mcr_ = value & 0x7Fu;
                return;
            case 0x1C:
                scr_ = value & 0xFFu;
                return;
            case 0x88:
                // A full reset empties both FIFOs itself, so the separate FIFO reset bits need no
                // look.
                if ((value & USART_SRR_UR) != 0) {
                    reset();
                    return;
                }
                if ((value & USART_SRR_RFR) != 0) {
                    clear_rx();
                }
                if ((value & USART_SRR_XFR) != 0) {
                    tx_fifo_.clear();
                }
                return;
            case 0x98:
                set_fifo_enabled((value & USART_SFE_ENABLE) != 0);
                return;
            case 0xA8:
                if ((value & USART_DMASA_ACK) != 0) {
                    // Counted for the tests; the handshake does not depend on it.
                    ++dma_acknowledges_;
                }
                return;
            case 0xC0:
                dlf_ = value & USART_DLF_Msk;
                return;
            default:
                model_fault(wiring_.name, "write of an unmodelled or read-only register at offset",
                            offset);
        }
    }

    void write_fifo_control(uint32_t value) {
        // The enable comes first because a change of it empties the FIFOs anyway; the reset bits
        // then act once and are not stored.
        set_fifo_enabled((value & USART_FCR_FIFOE) != 0);
        if ((value & USART_FCR_RFIFOR) != 0) {
            clear_rx();
        }
        if ((value & USART_FCR_XFIFOR) != 0) {
            tx_fifo_.clear();
        }
        // The enable bit is kept apart in fifo_enabled_, since the shadow register SFE can change
        // it without touching the trigger levels and DMA mode held here.
        fcr_ = value & (USART_FCR_DMAM | USART_FCR_TET_Msk | USART_FCR_RT_Msk);
    }

    // Switching the FIFOs on or off empties both.
    void set_fifo_enabled(bool enabled) {
        // Writing FCR again with the same enable bit keeps the bytes, so firmware can change a
        // trigger level in mid-stream.
        if (enabled != fifo_enabled_) {
            clear_rx();
            tx_fifo_.clear();
        }
        fifo_enabled_ = enabled;
    }

    // Clears the registers and FIFOs but not the wire: a byte already in the shifter still ends at
    // its scheduled time, and the peer's backlog and the running counters stay. RTS drops in the
    // settle() that follows, as mcr_ is 0.
    void reset() {
        clear_rx();
        tx_fifo_.clear();
        ier_ = lcr_ = mcr_ = scr_ = fcr_ = 0;
        dll_ = dlh_ = dlf_ = 0;
        fifo_enabled_ = false;
        lsr_errors_ = 0;
    }

    // Drops the characters along with the errors still attached to them; errors already latched in
    // lsr_errors_ stay until LSR is read or the port is reset.
    void clear_rx() {
        rx_fifo_.clear();
        last_rx_activity_ = clock().now();
    }

    // With the FIFOs off, one holding register is left in each direction.
    size_t depth() const { return fifo_enabled_ ? kFifoDepth : 1; }

    uint32_t rx_trigger() const {
        if (!fifo_enabled_) {
            return 1;
        }
        // Indexed by the two-bit receive trigger field: a field of 2 gives 16 / 2 = 8 bytes.
        static constexpr uint32_t kTriggers[] = {1, kFifoDepth / 4, kFifoDepth / 2, kFifoDepth - 2};
        return kTriggers[(fcr_ & USART_FCR_RT_Msk) >> USART_FCR_RT_Pos];
    }

    size_t tx_empty_trigger() const {
        // Gives 0, 2, 4 or 8 bytes. It decides when DMA is asked to refill; the THR-empty
        // interrupt waits for an empty FIFO whatever this level is.
        static constexpr size_t kTriggers[] = {0, 2, kFifoDepth / 4, kFifoDepth / 2};
        return kTriggers[(fcr_ & USART_FCR_TET_Msk) >> USART_FCR_TET_Pos];
    }

    uint32_t line_status() const {
        // The latch holds overruns and the errors of characters that have reached the front. RFE,
        // in contrast, looks at the whole FIFO, so it can show while FE and BI are still 0.
        uint32_t value = lsr_errors_;
        if (!rx_fifo_.empty()) {
            value |= USART_LSR_DR;
        }
        for (const RxChar& c : rx_fifo_) {
            if (c.errors != 0) {
                value |= USART_LSR_RFE;
                break;
            }
        }
        if (tx_fifo_.empty()) {
            value |= USART_LSR_THRE;
            // While the last byte is on the wire THRE is set and TEMT is not; firmware that waits
            // for TEMT knows the line is idle.
            if (!shifting_) {
                value |= USART_LSR_TEMT;
            }
        }
        return value;
    }

    uint32_t uart_status() const {
        uint32_t value = 0;
        // A character arriving from the peer counts as busy too, even before it is in the FIFO.
        if (shifting_ || !tx_fifo_.empty() || peer_sending_) {
            value |= USART_USR_BUSY;
        }
        if (tx_fifo_.size() < depth()) {
            value |= USART_USR_TFNF;
        }
        if (tx_fifo_.empty()) {
            value |= USART_USR_TFE;
        }
        if (!rx_fifo_.empty()) {
            value |= USART_USR_RFNE;
        }
        if (rx_fifo_.size() >= depth()) {
            value |= USART_USR_RFF;
        }
        return value;
    }

    bool char_timed_out() const {
        // Applies below the trigger level, where the ordinary receive interrupt would stay silent.
        // The comparison includes equality because the event from schedule_char_timeout() fires
        // exactly at the deadline.
        return !rx_fifo_.empty() && rx_fifo_.size() < rx_trigger() && runs() &&
               clock().now() - last_rx_activity_ >= kCharTimeoutFrames * frame_time_now();
    }

    // Highest-priority pending cause, or none.
    uint32_t interrupt_id() const {
        // The tests run from highest to lowest priority, so the first match hides the others: with
        // an error latched and data waiting, line status is reported first. settle() drives the
        // interrupt line from the same result, which keeps IIR and the line in agreement.
        if ((ier_ & USART_IER_ELSI) != 0 && lsr_errors_ != 0) {
            return USART_IIR_IID_LINE_STATUS;
        }
        if ((ier_ & USART_IER_ERBFI) != 0) {
            if (rx_fifo_.size() >= rx_trigger()) {
                return USART_IIR_IID_RX_DATA;
            }
            if (char_timed_out()) {
                return USART_IIR_IID_CHAR_TIMEOUT;
            }
        }
        if ((ier_ & USART_IER_ETBEI) != 0 && tx_fifo_.empty()) {
            return USART_IIR_IID_THR_EMPTY;
        }
        if ((ier_ & USART_IER_EDSSI) != 0 && msr_delta_cts_) {
            return USART_IIR_IID_MODEM_STATUS;
        }
        return USART_IIR_IID_NONE;
    }

    // ---- clocks and timing
    static bool gate_on(const Gate& gate) { return clocks().gate_on(gate.reg, gate.bit); }

    bool gates_on() const {
        if (!gate_on(wiring_.pclk)) {
            return false;
        }
        // Each extra gate matters by itself: the ULP UART stops if either its own serial clock or
        // the one in the M4 register is off.
        for (const Gate& gate : wiring_.sclk) {
            if (!gate_on(gate)) {
                return false;
            }
        }
        return true;
    }

    bool clock_select_modelled() const {
        // The clock model counts the two USARTs from 1, so port index 0 asks for number 1 and
        // index 1 for number 2.
        switch (index_) {
            case 0:
                return clocks().usart_clock_select(1) == 1 && clocks().usart_divide_factor(1) == 0;
            case 1:
                return clocks().usart_clock_select(2) == 1 && clocks().usart_divide_factor(2) == 0;
            default:
                return clocks().ulp_uart_clock_select() == 6 && clocks().ulpss_divide_factor() == 0;
        }
    }

    bool clocked() const { return gates_on() && clock_select_modelled(); }

    bool runs() const {
        // This test comes before the clock select check so that a port the firmware has not set up
        // yet simply stands still; the test stops only when a line would really be clocked from an
        // unmodelled source.
        if (!gates_on() || divisor() == 0) {
            return false;
        }
        if (!clock_select_modelled()) {
            model_fault(wiring_.name, "line runs from a clock select that is not modelled; divisor",
                        divisor());
        }
        return true;
    }

    uint32_t frame_bits() const {
        // Start bit, 5 data bits plus the word length field, and one stop bit: a field of 3 means
        // 8 data bits and 1 + 5 + 3 + 1 = 10. Parity and a second stop bit make 12 at most.
        uint32_t bits = 1 + 5 + (lcr_ & USART_LCR_DLS_Msk) + 1;
        if ((lcr_ & USART_LCR_PEN) != 0) {
            ++bits;
        }
        if ((lcr_ & USART_LCR_STOP) != 0) {
            ++bits;  // 2 stop bits (1.5 with 5 data bits: close enough)
        }
        return bits;
    }

    // bits x divisor / (4 x clock), in picoseconds, rounded.
    Time frame_time_now() const {
        // With 10 bits, divisor 1111 and a 32 MHz core this is 11110 / 128000000 s = 86796875 ps.
        // The product needs 128 bits: 12 bits at the largest divisor, 4194303, times 10^12 is
        // about 5 x 10^19, past the range of 64 bits.
        const unsigned __int128 numerator =
            static_cast<unsigned __int128>(frame_bits()) * divisor() * kSecond;
        const unsigned __int128 denominator =
            static_cast<unsigned __int128>(4) * cpu::core_clock_hz();
        return static_cast<Time>((numerator + denominator / 2) / denominator);
    }

    // ---- transmitter
    bool auto_flow_control() const { return fifo_enabled_ && (mcr_ & USART_MCR_AFCE) != 0; }
    bool cts_asserted() const { return !wiring_.has_cts_pin || peer_rts_; }

    void push_tx(uint8_t value) {
        // A byte written while the FIFO is full is dropped and no error is recorded; firmware has
        // to watch TFNF or THRE.
        if (tx_fifo_.size() < depth()) {
            tx_fifo_.push_back(value);
        }
    }

    // A byte that follows another starts when that one ended, even when the
    // event that ends it runs a little late (the core's steps are coarse, up
    // to a microsecond).
    void start_tx() {
        // Being called when there is nothing to do is normal, as settle() tries on every pass.
        if (shifting_ || tx_fifo_.empty() || !runs()) {
            return;
        }
        if (auto_flow_control() && !cts_asserted()) {
            return;
        }
        // The byte leaves the FIFO as its frame starts, so a full FIFO plus the shifter hold 17
        // bytes, and clearing the FIFO does not take back the one on the wire.
        shift_value_ = tx_fifo_.front();
        tx_fifo_.pop_front();
        shifting_ = true;
        // If a frame was due to end at 100 us and its event ran at 100.4 us, the next still starts
        // at 100 us. Counting from now() would let the delays add up over a long transfer.
        shift_end_ = (tx_line_free_ != 0 ? tx_line_free_ : clock().now()) + frame_time_now();
        // The event's id is kept so that finish_after_halt() can cancel it.
        shift_event_ = clock().schedule_at(shift_end_, [this] { end_tx(); });
    }

    void end_tx() {
        // The shifter is marked free and the line's end time noted before deliver(), because a
        // callback there can lead back into settle() and start the next byte at once.
        shifting_ = false;
        shift_event_ = 0;
        tx_line_free_ = shift_end_;
        deliver(shift_value_, shift_end_);
        settle();
        tx_line_free_ = 0;  // an idle line starts again when a byte comes
    }

    void deliver(uint8_t value, Time at) {
        // Recorded before the callbacks run, so the byte is already stored when they are called.
        if (recording_) {
            received_.push_back({value, at});
        }
        if (byte_hook_) {
            byte_hook_(value);
        }
        if (receive_sink_) {
            receive_sink_(value);
        }
    }

    // After a halt the core is gone but the UART still empties its FIFO.
    void finish_after_halt() {
        // Delivers the rest at once, with computed times, and without looking at CTS. Later calls
        // find shifter and FIFO empty and return here.
        if (!Board::get().halted() || (!shifting_ && tx_fifo_.empty())) {
            return;
        }
        Time at = clock().now();
        if (shifting_) {
            // Without the cancel the pending end_tx() could deliver the same byte a second time.
            clock().cancel(shift_event_);
            shifting_ = false;
            at = shift_end_;
            deliver(shift_value_, at);
        }
        // If the port no longer runs there is no frame time, and the remaining bytes all carry the
        // same time. Otherwise they are one frame apart, counted from the end of the byte in the
        // shifter.
        const Time frame = runs() ? frame_time_now() : 0;
        while (!tx_fifo_.empty()) {
            at += frame;
            deliver(tx_fifo_.front(), at);
            tx_fifo_.pop_front();
        }
    }

    // ---- receiver and the other end's transmitter
    void start_peer() {
        // The mirror image of start_tx(). The peer sends at the chip's own frame time, so
        // mismatched line rates do not occur in this model.
        if (peer_sending_ || peer_backlog_.empty() || !runs()) {
            return;
        }
        if (peer_honours_ && !rts_out_) {
            return;
        }
        const RxChar symbol = peer_backlog_.front();
        peer_backlog_.pop_front();
        peer_sending_ = true;
        const Time end =
            (peer_line_free_ != 0 ? peer_line_free_ : clock().now()) + frame_time_now();
        // The symbol is captured by value since it has left the backlog. peer_line_free_ is set
        // just for the settle() call, in which the next queued byte can follow without a gap;
        // afterwards 0 marks the line as idle.
        clock().schedule_at(end, [this, symbol, end] {
            peer_sending_ = false;
            receive(symbol);
            peer_line_free_ = end;
            settle();
            peer_line_free_ = 0;
        });
    }

    // A character that completes while the FIFO (or, without FIFOs, the
    // holding register) is full is lost and sets the overrun error.
    void receive(RxChar symbol) {
        if (rx_fifo_.size() < depth()) {
            rx_fifo_.push_back(symbol);
            // Size 1 means the character is the oldest already, so its errors show at once.
            // Otherwise pop_rx() latches them: after a good byte and then one with a framing
            // error, FE appears when the good one is read.
            if (rx_fifo_.size() == 1) {
                lsr_errors_ |= symbol.errors;
            }
        } else {
            // The new character is the one that is lost; those in the FIFO stay as they are. An
            // overrun shows in LSR immediately instead of travelling with a character.
            lsr_errors_ |= USART_LSR_OE;
            ++rx_overruns_;
        }
        last_rx_activity_ = clock().now();
        schedule_char_timeout();
    }

    uint32_t pop_rx() {
        // Reading with nothing there returns 0 and does not restart the timeout.
        if (rx_fifo_.empty()) {
            return 0;
        }
        const uint8_t value = rx_fifo_.front().value;
        rx_fifo_.pop_front();
        if (!rx_fifo_.empty()) {
            lsr_errors_ |= rx_fifo_.front().errors;
        }
        last_rx_activity_ = clock().now();
        schedule_char_timeout();
        return value;
    }

    void schedule_char_timeout() {
        if ((ier_ & USART_IER_ERBFI) == 0 || rx_fifo_.empty() || !runs()) {
            return;
        }
        // Earlier timeout events are not cancelled. One overtaken by newer activity just runs
        // settle(), where char_timed_out() compares with last_rx_activity_ and finds too little
        // time passed.
        clock().schedule_in(kCharTimeoutFrames * frame_time_now(), [this] { settle(); });
    }

    void update_rts() {
        bool asserted = (mcr_ & USART_MCR_RTS) != 0;
        // With a trigger of 14, RTS drops as the 14th byte enters and returns as soon as one is
        // read. Without FIFOs or AFCE it simply follows the MCR bit.
        if (asserted && auto_flow_control() && rx_fifo_.size() >= rx_trigger()) {
            asserted = false;
        }
        if (asserted == rts_out_) {
            return;
        }
        // Stored before the watcher is called, so a watcher that asks chip_rts() gets the new
        // value.
        rts_out_ = asserted;
        if (rts_watcher_) {
            rts_watcher_(asserted);
        }
    }

    // ---- DMA handshake
    bool dma_mode() const { return fifo_enabled_ && (fcr_ & USART_FCR_DMAM) != 0; }

    bool tx_request() const {
        return wiring_.dma_tx != kNoChannel && dma_mode() && tx_fifo_.size() <= tx_empty_trigger();
    }
    bool rx_request() const {
        return wiring_.dma_rx != kNoChannel && dma_mode() && !rx_fifo_.empty();
    }

    // Moves what the controller takes now. Returns the items moved.
    size_t serve_dma() {
        size_t moved = 0;
        // The trigger is checked once and the loop then fills to the top: from level 4 with a
        // trigger of 4 it asks for 12 items. Each successful request normally comes back as a bus
        // write to the data register, which ends in push_tx().
        if (tx_request()) {
            while (tx_fifo_.size() < depth() && udma().request(wiring_.dma_tx)) {
                ++moved;
            }
        }
        // Here the condition is checked again for each item, so the loop ends when the FIFO is
        // empty or the controller refuses.
        while (rx_request() && udma().request(wiring_.dma_rx)) {
            ++moved;
        }
        return moved;
    }

    // ---- everything that follows a change
    void settle() {
        // Re-entry is expected, since a DMA item is itself a bus access to this port. The inner
        // call only leaves a mark, and the outer loop then makes another pass, which avoids
        // recursion.
        if (settling_) {
            dirty_ = true;  // a DMA move or an outside callback came back in
            return;
        }
        settling_ = true;
        for (;;) {
            dirty_ = false;
            const size_t moved = serve_dma();
            const bool was_shifting = shifting_;
            // RTS is updated before the peer may start, so a peer that honours flow control never
            // begins a byte on an RTS state that is out of date.
            start_tx();
            update_rts();
            start_peer();
            // Ends after a pass in which no item moved, no frame started and nobody called back
            // in. For example, DMA fills 16 bytes and the shifter takes one; the next pass sees
            // 15, above the trigger, and stops.
            if (moved == 0 && shifting_ == was_shifting && !dirty_) {
                break;
            }
        }
        // Set once, after the loop, so that passing states inside it do not reach the core as
        // interrupts.
        cpu::set_irq_line(wiring_.irq, interrupt_id() != USART_IIR_IID_NONE);
        settling_ = false;
    }

    int index_;
    const PortWiring& wiring_;
    UartLineEnd line_;

    uint32_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0;
    uint32_t dll_ = 0, dlh_ = 0, dlf_ = 0;
    bool fifo_enabled_ = false;
    // Sticky: new errors are ORed in until an LSR read or a reset clears them.
    uint32_t lsr_errors_ = 0;
    bool msr_delta_cts_ = false;
    uint32_t dma_acknowledges_ = 0;

    // Does not include the byte in the shifter, which is in shift_value_ while shifting_ is true.
    std::deque<uint8_t> tx_fifo_;
    bool shifting_ = false;
    uint8_t shift_value_ = 0;
    Time shift_end_ = 0;
    // Nonzero only while end_tx() runs; 0 tells start_tx() to count from the present time.
    Time tx_line_free_ = 0;
    EventId shift_event_ = 0;

    std::deque<RxChar> rx_fifo_;
    size_t rx_overruns_ = 0;
    Time last_rx_activity_ = 0;

    bool rts_out_ = false;
    bool peer_rts_ = false;
    std::deque<RxChar> peer_backlog_;
    bool peer_sending_ = false;
    Time peer_line_free_ = 0;
    bool peer_honours_ = true;

    bool settling_ = false;
    bool dirty_ = false;

    std::function<void(uint8_t)> receive_sink_;
    std::function<void(bool)> rts_watcher_;
    std::function<void(uint8_t)> byte_hook_;
    std::vector<UartByte> received_;
    bool recording_ = true;
};

namespace {

// The log text is kept apart from the port's received_ list, which stores the same bytes with
// their times.
struct LogPort {
    std::string text;
    std::function<void(const uint8_t*, size_t)> sink;
};

LogPort& log_port() {
    static LogPort* instance = new LogPort();
    return *instance;
}

// All three models are built on the first call, whichever port is asked for. The hook below calls
// model() again, which works because it runs when a byte is delivered, after this initialisation
// is over.
UartModel& model(UartPort port) {
    static std::array<UartModel*, 3>* models = [] {
        auto* all =
            new std::array<UartModel*, 3>{new UartModel(0), new UartModel(1), new UartModel(2)};
        (*all)[2]->set_byte_hook([](uint8_t value) {
            // Turning recording off stops the text from growing, while the sink still gets the
            // byte.
            if (model(UartPort::UlpUart).recording()) {
                log_port().text.push_back(static_cast<char>(value));
            }
            if (log_port().sink) {
                log_port().sink(&value, 1);
            }
        });
        return all;
    }();
    return *(*models)[static_cast<int>(port)];
}

UartModel& model_of(int port) {
    return model(static_cast<UartPort>(port));
}

// Forces the models into being during static initialisation, so their registers are on the bus
// even if no test ever asks for a line.
const bool registered = (model(UartPort::Usart0), true);

}  // namespace

void UartLineEnd::on_receive(std::function<void(uint8_t)> sink) {
    model_of(port_).on_receive(std::move(sink));
}
void UartLineEnd::on_rts_change(std::function<void(bool)> watcher) {
    model_of(port_).on_rts_change(std::move(watcher));
}
bool UartLineEnd::chip_rts_asserted() const {
    return model_of(port_).chip_rts();
}
const std::vector<UartByte>& UartLineEnd::received() {
    return model_of(port_).received();
}
void UartLineEnd::clear_received() {
    model_of(port_).clear_received();
}
void UartLineEnd::set_recording(bool keep) {
    model_of(port_).set_recording(keep);
}
void UartLineEnd::send(const uint8_t* data, size_t size) {
    model_of(port_).send(data, size);
}
void UartLineEnd::send(std::string_view text) {
    model_of(port_).send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
void UartLineEnd::send_with_framing_error(uint8_t value) {
    model_of(port_).send_with_error(value, USART_LSR_FE);
}
void UartLineEnd::send_break() {
    model_of(port_).send_with_error(0, USART_LSR_BI);
}
void UartLineEnd::set_honour_flow_control(bool honour) {
    model_of(port_).set_honour_flow_control(honour);
}
size_t UartLineEnd::send_backlog() const {
    return model_of(port_).send_backlog();
}
void UartLineEnd::set_rts(bool asserted) {
    model_of(port_).set_peer_rts(asserted);
}
bool UartLineEnd::rts_asserted() const {
    return model_of(port_).peer_rts();
}
uint32_t UartLineEnd::divisor() const {
    return model_of(port_).divisor();
}
Time UartLineEnd::frame_time() const {
    return model_of(port_).frame_time();
}

UartLineEnd& uart_line(UartPort port) {
    return model(port).line();
}
UartLineEnd& intercom_line() {
    return uart_line(UartPort::Usart0);
}

UartState uart_state(UartPort port) {
    return model(port).state();
}

const std::string& log_port_text() {
    model(UartPort::UlpUart).received();  // brings in what a halt left in the FIFO
    return log_port().text;
}

bool log_port_wait_for(const std::string& text, Time within, size_t from) {
    auto found = [&] {
        const std::string& all = log_port_text();
        return from <= all.size() && all.find(text, from) != std::string::npos;
    };
    // The last look catches text that arrived as the run ended, such as bytes a halt left in the
    // FIFO, which log_port_text() brings in.
    return Board::get().run_until(found, within) || found();
}

void log_port_set_sink(std::function<void(const uint8_t*, size_t)> sink) {
    // Replaces the previous sink; bytes sent earlier are not repeated to the new one.
    log_port().sink = std::move(sink);
}

void log_port_clear() {
    // Text and byte list are emptied together to stay in step. Positions taken before this call no
    // longer fit as `from` in log_port_wait_for().
    log_port().text.clear();
    model(UartPort::UlpUart).clear_received();
}

}  // namespace sim::soc
