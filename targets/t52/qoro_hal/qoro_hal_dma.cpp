#include "qoro_hal_dma.h"

#include <array>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro_hal_bus.h"
#include "qoro_hal_interrupt.h"
#include "si91x_device.h"

namespace {

constexpr uint32_t kDescriptorCount = 2 * QoroHalDmaChannelMax;  // primary, then alternate
constexpr uint32_t kMaxItems = 1024;                             // the 10-bit count field
constexpr uint32_t kUdmaNvicPriority = 10;

// The controller needs its table aligned to the table's size.
#if QORO_HOST
alignas(1024) QoroHalDmaDescriptor qoro_hal_dma_descriptor[kDescriptorCount];
#else
__attribute__((section(".udma_descriptors"), aligned(1024)))
QoroHalDmaDescriptor qoro_hal_dma_descriptor[kDescriptorCount];
#endif
static_assert(sizeof(qoro_hal_dma_descriptor) == 1024, "one table of 64 descriptors");

std::array<QoroHalDmaChannelData, QoroHalDmaChannelMax> qoro_hal_dma_channel = {};

// The controller counts down to the last item's address.
uint32_t end_address(uint32_t start, uint32_t count, QoroHalDmaDataWidth width,
                     QoroHalDmaAddressIncrement increment) {
    if (increment == QoroHalDmaAddressIncrementNone) {
        return start;
    }
    return start + ((count - 1) << width);
}

}  // namespace

void qoro_hal_dma_init_early(void) {
    qoro_hal_bus_enable(QoroHalBusUDMA_HCLK);
    qoro_hal_dma_udma_init();
}

void qoro_hal_dma_udma_init(void) {
    for (QoroHalDmaDescriptor& descriptor : qoro_hal_dma_descriptor) {
        descriptor = {};
    }
    UDMA0->CTRL_BASE_PTR =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(qoro_hal_dma_descriptor));
    UDMA0->UDMA_CONFIG_CTRL_REG = 1;
    UDMA0->DMA_CFG = 1;
    qoro_hal_interrupt_set_nvic_priority(UDMA0_IRQn, kUdmaNvicPriority);
    NVIC_EnableIRQ(UDMA0_IRQn);
}

void qoro_hal_dma_set_callback(QoroHalDmaChannel channel, QoroHalDmaCallback callback,
                               void* context) {
    qoro_check(channel < QoroHalDmaChannelMax);
    qoro_hal_dma_channel[channel] = {callback, context};
}

void qoro_hal_dma_init_channel(QoroHalDmaChannel channel, const QoroHalDmaTransfer* transfer) {
    qoro_check(channel < QoroHalDmaChannelMax);
    qoro_check(transfer != nullptr);
    // Outside 1..1024 the count field would wrap and the controller would
    // run past the caller's buffer.
    qoro_check(transfer->count >= 1 && transfer->count <= kMaxItems);
    const uint32_t bit = 1u << channel;

    {
        // The skip-fetch register is shared with the other channels' owners.
        qoro::CriticalSection critical;
        UDMA0->CHNL_ENABLE_CLR = bit;
        UDMA0->CHNL_PRI_ALT_CLR = bit;
        UDMA0->UDMA_SKIP_DESC_FETCH_REG = UDMA0->UDMA_SKIP_DESC_FETCH_REG | bit;
    }

    QoroHalDmaChannelConfig config = {};
    config.transfer_type = transfer->type;
    config.transfer_count = transfer->count - 1;
    config.src_width = transfer->src_width;
    config.src_increment = transfer->src_increment;
    config.dst_width = transfer->dst_width;
    config.dst_increment = transfer->dst_increment;

    QoroHalDmaDescriptor& descriptor = qoro_hal_dma_descriptor[channel];
    descriptor.config = config;
    descriptor.src_end_addr = end_address(transfer->src_address, transfer->count,
                                          transfer->src_width, transfer->src_increment);
    descriptor.dst_end_addr = end_address(transfer->dst_address, transfer->count,
                                          transfer->dst_width, transfer->dst_increment);

    qoro::CriticalSection critical;
    UDMA0_M4_ENABLE_REG = UDMA0_M4_ENABLE_REG | 1u;
    UDMA0->CHNL_ENABLE_SET = bit;
    UDMA0_CHNL_REQ_ENABLE_REG = UDMA0_CHNL_REQ_ENABLE_REG | bit;
}

extern "C" {

// Completion: every channel done in the snapshot, lowest first, acknowledged
// whether or not it has a callback.
void IRQ033_Handler(void) {
    const uint32_t done = UDMA0->UDMA_DONE_STATUS_REG;
    for (uint32_t channel = 0; channel < QoroHalDmaChannelMax; ++channel) {
        const uint32_t bit = 1u << channel;
        if ((done & bit) == 0) {
            continue;
        }
        const QoroHalDmaChannelData& data = qoro_hal_dma_channel[channel];
        if (data.callback != nullptr) {
            data.callback(data.context);
        }
        UDMA0->UDMA_DONE_STATUS_REG = bit;
    }
}

// Neither UDMA1 nor the GPDMA controller is used.
void IRQ010_Handler(void) {
    qoro_crash();
}

void IRQ031_Handler(void) {
    qoro_crash();
}

}  // extern "C"
