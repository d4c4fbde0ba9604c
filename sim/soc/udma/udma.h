// The micro-DMA controller UDMA0 (0x44030000, PL230 kind) and the two M4
// registers the firmware sets around a channel's start (0x46008058,
// 0x4611000C; stored, without further effect).
//
// Descriptors are read from firmware memory at CTRL_BASE_PTR (32 primary,
// then 32 alternate, 16 bytes each; the table must be 1024-byte aligned).
// Basic and auto cycles are modelled; the others stop the test.
//
// Peripheral side: a peripheral model drives a channel's request line by
// calling request() once per item it can give (a received byte) or take (room
// in its transmit FIFO), in board context:
//
//     while (rx_fifo_not_empty() && sim::soc::udma().request(kRxChannel)) {}
//
// request() moves one item right away, from the descriptor's current source
// to its current destination. An address on the bus is a register, accessed
// without cost through sim::bus() (so the peripheral's own bus_read or
// bus_write runs, re-entrantly: a read of a receive register pops the byte);
// any other address must lie in the firmware image's memory, else the test
// stops. It returns false, moving nothing, while the controller is off, the
// channel is disabled or its descriptor has nothing left to move. After the
// last item the channel is disabled, its descriptor's cycle control reads
// stop, its bit in UDMA_DONE_STATUS_REG is set, and the UDMA0 interrupt
// (IRQ 33) stays raised while any done bit is set (write 1 to clear).
//
// A peripheral may also register a start listener for its channel: it runs in
// board context, as a device event right after the firmware enables the
// channel, so the peripheral can begin requesting without polling.
//
// The controller's registers need the UDMA_HCLK gate (M4 clock register 2,
// bit 6): an access while it is off stops the test.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace sim::soc {

class Udma {
  public:
    static constexpr int kChannels = 32;
    static constexpr int kIrq = 33;

    // ---- peripheral side
    // One request on `channel`: moves one item if the channel can; see above.
    bool request(int channel);
    // Whether a request on `channel` would move an item now.
    bool active(int channel) const;
    // Runs `listener` each time the firmware enables `channel` (one per channel).
    void set_start_listener(int channel, std::function<void()> listener);

    // ---- test side
    struct Descriptor {
        uint32_t src_end;
        uint32_t dst_end;
        uint32_t control;
    };
    // The channel's descriptor as it stands in firmware memory.
    Descriptor descriptor(int channel, bool alternate = false) const;
    // Items the channel's current descriptor still has to move (0 when stopped).
    uint32_t remaining(int channel) const;
    bool master_enabled() const { return master_enable_; }
    uint32_t control_base() const { return ctrl_base_; }
    uint32_t config_ctrl() const { return config_ctrl_; }
    uint32_t enabled_channels() const { return enabled_; }
    uint32_t alternate_selects() const { return alternate_; }
    uint32_t skip_desc_fetch() const { return skip_fetch_; }
    uint32_t done_status() const { return done_; }
    uint32_t m4_enable_reg() const { return m4_enable_reg_; }
    uint32_t channel_req_enable_reg() const { return chnl_req_enable_reg_; }

    // The bus windows call these.
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    Udma();

  private:
    uint32_t descriptor_address(int channel) const;
    void update_irq();
    void check_clock() const;

    bool master_enable_ = false;
    uint32_t ctrl_base_ = 0;
    uint32_t config_ctrl_ = 0;
    uint32_t enabled_ = 0;
    uint32_t alternate_ = 0;
    uint32_t skip_fetch_ = 0;
    uint32_t done_ = 0;
    uint32_t m4_enable_reg_ = 0;
    uint32_t chnl_req_enable_reg_ = 0;
    std::array<std::function<void()>, kChannels> start_listeners_{};
};

Udma& udma();

}  // namespace sim::soc
