// UDMA0: the controller's set-up, descriptors as the controller reads them,
// transfers run by requests, and the completion interrupt.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "clock.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_clock.h"
#include "qoro_hal_dma.h"
#include "si91x_device.h"
#include "sim/board.h"
#include "sim/cpu.h"
#include "sim/testing/core_support.h"
#include "udma.h"

using sim::soc::udma;
using sim::testing::boot_core;

namespace {

// Set only after the test's body has returned, so a test that waits on it sees the registers as
// the driver calls left them.
bool done = false;

// Never returns: the core has to stay running after the body so that completion interrupts raised
// later by the test can still be taken.
[[noreturn]] void idle_forever() {
    for (;;) {
        qoro_get_tick();
    }
}

// Boots with the controller up, runs `body`, then idles with interrupts open.
void boot_dma(void (*body)()) {
    // The lambda below captures nothing, so the body reaches it through a static instead of the
    // parameter.
    static void (*run)() = nullptr;
    run = body;
    boot_core([] {
        qoro_hal_clock_init_early();
        // Opens the clock gate and zeroes the descriptor table, so it must precede the body: run
        // later, it would wipe a descriptor the body had prepared.
        qoro_hal_dma_init_early();
        run();
        done = true;
        idle_forever();
    });
}

// Descriptor pointers are 32 bits wide; on a 64-bit host this drops the upper half, as the
// driver's own cast of the table address does.
uint32_t address_of(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The control word as the controller decodes it, from bit 0 upward.
uint32_t control_word(uint32_t type, uint32_t count, uint32_t src_width, uint32_t src_inc,
                      uint32_t dst_width, uint32_t dst_inc) {
    // Bit 3 and bits 14 to 23 stay zero because the driver leaves those fields unset. Example:
    // type 1, 1024 bytes to a fixed register gives 1 | 1023 << 4 | 3 << 30 = 0xC0003FF1.
    return type | ((count - 1) << 4) | (src_width << 24) | (src_inc << 26) | (dst_width << 28) |
           (dst_inc << 30);
}

// Sized for the largest case, 1024 items of 4 bytes.
uint8_t source[4096];
uint8_t destination[4096];

}  // namespace

TEST(HalDmaInit, ControllerOnWithAZeroedAlignedTableAndItsInterrupt) {
    // The empty body leaves the state exactly as early initialisation made it.
    boot_dma([] {});
    sim::testing::run_to(done);
    const sim::soc::Udma& controller = udma();
    EXPECT_TRUE(controller.master_enabled());
    EXPECT_EQ(controller.config_ctrl(), 1u);
    EXPECT_NE(controller.control_base(), 0u);
    EXPECT_EQ(controller.control_base() % 1024, 0u);
    for (int channel = 0; channel < sim::soc::Udma::kChannels; ++channel) {
        // Transfers use the primary half only, but initialisation zeroes both halves, so both are
        // read back.
        for (bool alternate : {false, true}) {
            const auto descriptor = controller.descriptor(channel, alternate);
            EXPECT_EQ(descriptor.src_end | descriptor.dst_end | descriptor.control, 0u) << channel;
        }
    }
    EXPECT_TRUE(sim::soc::clocks().gate_on(sim::soc::Clocks::GateRegister::M4Reg2, 6));
    EXPECT_TRUE(sim::cpu::irq_enabled(UDMA0_IRQn));
    // The driver asks for priority 10; the simulated core reports it shifted left by two, so 40 is
    // expected.
    EXPECT_EQ(sim::cpu::irq_priority(UDMA0_IRQn), 10u << 2);
}

// One transfer shape and the end pointers it must produce. A moving side ends at (count - 1) <<
// width, a fixed side at its start address. Both sides share one width.
struct DescriptorCase {
    const char* name;
    uint32_t count;
    QoroHalDmaDataWidth width;
    QoroHalDmaAddressIncrement src_increment;
    QoroHalDmaAddressIncrement dst_increment;
    uint32_t src_end_offset;  // from the start address
    uint32_t dst_end_offset;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << c.name;
}

class HalDmaDescriptor : public testing::TestWithParam<DescriptorCase> {};

TEST_P(HalDmaDescriptor, HoldsTheControlWordAndTheLastItemsAddresses) {
    // Static so that the captureless body can read the parameter.
    static DescriptorCase param;
    param = GetParam();
    boot_dma([] {
        // A local is enough here: the driver copies the fields into the descriptor and keeps no
        // pointer to the request.
        const QoroHalDmaTransfer transfer = {
            address_of(source), address_of(destination), param.count, QoroHalDmaTransferTypeSimple,
            param.width,        param.src_increment,     param.width, param.dst_increment};
        qoro_hal_dma_init_channel(QoroHalDmaChannelDstUsart0, &transfer);
    });
    sim::testing::run_to(done);
    const auto descriptor = udma().descriptor(QoroHalDmaChannelDstUsart0);
    // Comparing the whole word also catches a stray bit in a field the driver should have left at
    // zero.
    EXPECT_EQ(descriptor.control, control_word(1, param.count, param.width, param.src_increment,
                                               param.width, param.dst_increment));
    EXPECT_EQ(descriptor.src_end, address_of(source) + param.src_end_offset);
    EXPECT_EQ(descriptor.dst_end, address_of(destination) + param.dst_end_offset);

    // Only this channel has been started, so each per-channel register must hold this single bit,
    // 1 << 25, and no neighbour's.
    const uint32_t bit = 1u << QoroHalDmaChannelDstUsart0;
    EXPECT_EQ(udma().enabled_channels(), bit);
    // A set bit here would make the controller read the alternate descriptor, which the driver
    // never fills.
    EXPECT_EQ(udma().alternate_selects(), 0u);
    EXPECT_EQ(udma().skip_desc_fetch(), bit);
    EXPECT_EQ(udma().m4_enable_reg(), 1u);
    EXPECT_EQ(udma().channel_req_enable_reg(), bit);
    // Starting a channel moves nothing by itself; with no request made yet, the full count is
    // still outstanding.
    EXPECT_EQ(udma().remaining(QoroHalDmaChannelDstUsart0), param.count);
}

// Covers both ends of the count range, a fixed address on either side, and each width. HalfWords:
// 9 << 1 = 18. Words: 1023 << 2 = 4092. OneByte: 0 << 0 = 0, so the end is the start.
INSTANTIATE_TEST_SUITE_P(
    HalDma, HalDmaDescriptor,
    testing::Values(
        DescriptorCase{"OneByte", 1, QoroHalDmaDataWidth8, QoroHalDmaAddressIncrement8,
                       QoroHalDmaAddressIncrement8, 0, 0},
        DescriptorCase{"FullBlockOfBytes", 1024, QoroHalDmaDataWidth8, QoroHalDmaAddressIncrement8,
                       QoroHalDmaAddressIncrement8, 1023, 1023},
        DescriptorCase{"ToARegister", 1024, QoroHalDmaDataWidth8, QoroHalDmaAddressIncrement8,
                       QoroHalDmaAddressIncrementNone, 1023, 0},
        DescriptorCase{"FromARegister", 16, QoroHalDmaDataWidth8, QoroHalDmaAddressIncrementNone,
                       QoroHalDmaAddressIncrement8, 0, 15},
        DescriptorCase{"HalfWords", 10, QoroHalDmaDataWidth16, QoroHalDmaAddressIncrement16,
                       QoroHalDmaAddressIncrement16, 18, 18},
        DescriptorCase{"Words", 1024, QoroHalDmaDataWidth32, QoroHalDmaAddressIncrement32,
                       QoroHalDmaAddressIncrement32, 4092, 4092}),
    [](const testing::TestParamInfo<DescriptorCase>& info) { return info.param.name; });

// The test plays the peripheral: one request moves one item. Both addresses are memory here, since
// the channel number only selects the request line and the descriptor decides where data goes.
TEST(HalDmaTransfer, RequestsMoveTheBlockAndTheLastOneCallsBackInTheInterrupt) {
    static std::vector<uint32_t> callback_ipsr;
    boot_dma([] {
        for (int i = 0; i < 8; ++i) {
            source[i] = static_cast<uint8_t>(0xA0 + i);
        }
        // Registered before the channel starts, so a completion cannot arrive while the callback
        // is still null.
        qoro_hal_dma_set_callback(
            QoroHalDmaChannelSrcUsart0,
            [](void* context) {
                EXPECT_EQ(context, &callback_ipsr);
                // IPSR holds the active exception number, which is zero in thread mode; recording
                // it shows where the callback ran, and the vector's length shows how often.
                callback_ipsr.push_back(__get_IPSR());
            },
            &callback_ipsr);
        const QoroHalDmaTransfer transfer = {
            address_of(source),           address_of(destination),    8,
            QoroHalDmaTransferTypeSimple, QoroHalDmaDataWidth8,       QoroHalDmaAddressIncrement8,
            QoroHalDmaDataWidth8,         QoroHalDmaAddressIncrement8};
        qoro_hal_dma_init_channel(QoroHalDmaChannelSrcUsart0, &transfer);
    });
    sim::testing::run_to(done);

    // Seven of the eight items, stopping just short of completion.
    for (int item = 0; item < 7; ++item) {
        ASSERT_TRUE(udma().request(QoroHalDmaChannelSrcUsart0));
    }
    EXPECT_EQ(udma().remaining(QoroHalDmaChannelSrcUsart0), 1u);
    // Gives a premature interrupt time to show up before the check that none has.
    sim::testing::run_without_halt(10 * sim::kMillisecond);
    EXPECT_TRUE(callback_ipsr.empty());

    // The eighth request finishes the block, so the channel stops and refuses the ninth.
    ASSERT_TRUE(udma().request(QoroHalDmaChannelSrcUsart0));
    EXPECT_FALSE(udma().request(QoroHalDmaChannelSrcUsart0));  // nothing left
    sim::testing::run_without_halt(10 * sim::kMillisecond);
    EXPECT_EQ(std::memcmp(destination, source, 8), 0);
    // The byte just past the block must keep its initial zero, which shows that the transfer did
    // not overrun.
    EXPECT_EQ(destination[8], 0);
    // External interrupts start at exception 16, so interrupt 33 reads as 49. A single element
    // means exactly one callback.
    EXPECT_EQ(callback_ipsr, std::vector<uint32_t>{16 + UDMA0_IRQn});
    // The handler acknowledges a channel by writing its bit back; a bit still set would mean the
    // completion was not acknowledged.
    EXPECT_EQ(udma().done_status(), 0u);
    EXPECT_EQ(udma().enabled_channels(), 0u);
}

TEST(HalDmaTransfer, APeripheralHearsItsChannelStartAndDrainsIt) {
    static int starts = 0;
    static int completions = 0;
    // A peripheral with room for everything takes the whole block at once.
    udma().set_start_listener(QoroHalDmaChannelDstUsart0, [] {
        ++starts;
        // Requests until one is refused: five move the five bytes and the sixth ends the loop. The
        // whole block is thus drained from within the start notification.
        while (udma().request(QoroHalDmaChannelDstUsart0)) {
        }
    });
    boot_dma([] {
        std::memcpy(source, "frame", 5);
        // The count lives in a static, so the callback needs no context and null is passed
        // through.
        qoro_hal_dma_set_callback(
            QoroHalDmaChannelDstUsart0, [](void*) { ++completions; }, nullptr);
        const QoroHalDmaTransfer transfer = {
            address_of(source),           address_of(destination),    5,
            QoroHalDmaTransferTypeSimple, QoroHalDmaDataWidth8,       QoroHalDmaAddressIncrement8,
            QoroHalDmaDataWidth8,         QoroHalDmaAddressIncrement8};
        qoro_hal_dma_init_channel(QoroHalDmaChannelDstUsart0, &transfer);
    });
    sim::testing::run_to(done);
    sim::testing::run_without_halt(10 * sim::kMillisecond);
    // One start and one completion: draining the block this early must neither lose the interrupt
    // nor repeat it.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(std::memcmp(destination, "frame", 5), 0);
}

TEST(HalDmaInterrupt, ServesEveryDoneChannelOnceLowestFirstWithOrWithoutCallback) {
    // Records channel numbers in the order their callbacks run.
    static std::vector<int> served;
    boot_dma([] {
        for (QoroHalDmaChannel channel :
             {QoroHalDmaChannelDstUart1, static_cast<QoroHalDmaChannel>(3)}) {
            // The context pointer carries the channel number itself, so the same lambda can serve
            // both channels.
            qoro_hal_dma_set_callback(
                channel,
                [](void* context) {
                    served.push_back(static_cast<int>(reinterpret_cast<intptr_t>(context)));
                },
                reinterpret_cast<void*>(static_cast<intptr_t>(channel)));
        }
        // Channel 9 has no callback.
        for (int channel : {3, 9, 27}) {
            // One item per channel, each with its own byte, so a single request completes it.
            const QoroHalDmaTransfer transfer = {address_of(&source[channel]),
                                                 address_of(&destination[channel]),
                                                 1,
                                                 QoroHalDmaTransferTypeSimple,
                                                 QoroHalDmaDataWidth8,
                                                 QoroHalDmaAddressIncrement8,
                                                 QoroHalDmaDataWidth8,
                                                 QoroHalDmaAddressIncrement8};
            qoro_hal_dma_init_channel(static_cast<QoroHalDmaChannel>(channel), &transfer);
        }
    });
    sim::testing::run_to(done);
    // All three complete before the core runs again: one interrupt sees them together.
    for (int channel : {27, 9, 3}) {
        // Requested highest first, so the ascending order expected below can only come from the
        // handler's scan and not from the order of completion.
        ASSERT_TRUE(udma().request(channel));
    }
    EXPECT_EQ(udma().done_status(), (1u << 3) | (1u << 9) | (1u << 27));
    sim::testing::run_without_halt(10 * sim::kMillisecond);
    // Channel 9 is missing because its callback is null; the zero done status that follows shows
    // it was acknowledged all the same.
    EXPECT_EQ(served, (std::vector<int>{3, 27}));
    EXPECT_EQ(udma().done_status(), 0u);
    EXPECT_FALSE(sim::cpu::irq_pending(UDMA0_IRQn));
}

// The restart happens inside the completion interrupt, so the driver's set-up must also work from
// a handler.
TEST(HalDmaInterrupt, ACallbackMayStartTheChannelsNextTransfer) {
    static int completions = 0;
    // Static because the callback uses it again after the body has returned, when a local would be
    // gone.
    static QoroHalDmaTransfer transfer;
    boot_dma([] {
        transfer = {
            address_of(source),           address_of(destination),    2,
            QoroHalDmaTransferTypeSimple, QoroHalDmaDataWidth8,       QoroHalDmaAddressIncrement8,
            QoroHalDmaDataWidth8,         QoroHalDmaAddressIncrement8};
        qoro_hal_dma_set_callback(
            QoroHalDmaChannelSrcUart1,
            [](void*) {
                // Only the first completion restarts the channel; without this condition each
                // block would start another and the final refusal could not be tested.
                if (++completions == 1) {
                    qoro_hal_dma_init_channel(QoroHalDmaChannelSrcUart1, &transfer);
                }
            },
            nullptr);
        qoro_hal_dma_init_channel(QoroHalDmaChannelSrcUart1, &transfer);
    });
    sim::testing::run_to(done);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(udma().request(QoroHalDmaChannelSrcUart1));
        ASSERT_TRUE(udma().request(QoroHalDmaChannelSrcUart1));
        // Lets the interrupt run before the next round. In round one this is what restarts the
        // channel; without it the next two requests would find it stopped.
        sim::testing::run_without_halt(10 * sim::kMillisecond);
    }
    EXPECT_EQ(completions, 2);
    // The second completion did not restart the channel, so nothing is left to move.
    EXPECT_FALSE(udma().request(QoroHalDmaChannelSrcUart1));
}

// A call that must halt the system, paired with the message expected from that halt.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class HalDmaMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(HalDmaMisuse, Crashes) {
    // Static for the same reason as the other bodies: the boot lambda captures nothing.
    static void (*misuse)() = nullptr;
    misuse = GetParam().misuse;
    boot_dma([] { misuse(); });
    // The captured log is added on failure, since a halt with a different message is otherwise
    // hard to tell from no halt.
    EXPECT_TRUE(sim::testing::halted_with(GetParam().message)) << sim::testing::log_text();
}

namespace {

// Everything except the count is valid, so a crash in the count cases can only come from the range
// check.
QoroHalDmaTransfer transfer_of(uint32_t count) {
    return {address_of(source),           address_of(destination),    count,
            QoroHalDmaTransferTypeSimple, QoroHalDmaDataWidth8,       QoroHalDmaAddressIncrement8,
            QoroHalDmaDataWidth8,         QoroHalDmaAddressIncrement8};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    HalDma, HalDmaMisuse,
    testing::Values(MisuseCase{"CallbackOnChannel32",
                               [] {
                                   // 32 is the first number past the table of 32 callbacks, so the
                                   // check must fire before the store.
                                   qoro_hal_dma_set_callback(
                                       QoroHalDmaChannelMax, [](void*) {}, nullptr);
                               },
                               "qoro_check failed"},
                    MisuseCase{"TransferOnChannel32",
                               [] {
                                   // The request itself is valid, leaving the channel check as the
                                   // only one that can fail. Past it, 1u << 32 would be undefined.
                                   const QoroHalDmaTransfer transfer = transfer_of(1);
                                   qoro_hal_dma_init_channel(QoroHalDmaChannelMax, &transfer);
                               },
                               "qoro_check failed"},
                    MisuseCase{
                        "NullTransfer",
                        [] { qoro_hal_dma_init_channel(QoroHalDmaChannelDstUsart0, nullptr); },
                        "qoro_check failed"},
                    MisuseCase{"NoItems",
                               [] {
                                   // Zero minus one wraps, and the 10-bit field would keep 1023: a
                                   // request for nothing would become 1024 items.
                                   const QoroHalDmaTransfer transfer = transfer_of(0);
                                   qoro_hal_dma_init_channel(QoroHalDmaChannelDstUsart0, &transfer);
                               },
                               "qoro_check failed"},
                    MisuseCase{"MoreItemsThanTheCounter",
                               [] {
                                   // 1025 - 1 = 1024 needs eleven bits; the field would keep 0,
                                   // which the controller reads as one item.
                                   const QoroHalDmaTransfer transfer = transfer_of(1025);
                                   qoro_hal_dma_init_channel(QoroHalDmaChannelDstUsart0, &transfer);
                               },
                               "qoro_check failed"},
                    MisuseCase{"Udma1Interrupt",
                               [] {
                                   // The driver enables only UDMA0's interrupt, so the case
                                   // enables this one itself and sets it pending in software; its
                                   // handler then crashes without any transfer. The message
                                   // differs because the handler calls qoro_crash directly instead
                                   // of failing a check.
                                   NVIC_EnableIRQ(UDMA1_IRQn);
                                   NVIC_SetPendingIRQ(UDMA1_IRQn);
                               },
                               "Fatal Error"},
                    MisuseCase{"GpdmaInterrupt",
                               [] {
                                   // Same route for the other unused controller, which has a
                                   // separate handler.
                                   NVIC_EnableIRQ(GPDMA_IRQn);
                                   NVIC_SetPendingIRQ(GPDMA_IRQn);
                               },
                               "Fatal Error"}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });
