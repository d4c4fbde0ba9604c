/*
 * The main micro-DMA controller (UDMA0): single-block transfers between
 * memory and a peripheral register, one completion callback per channel.
 * Only the primary descriptors are used.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A channel number is the controller's hardware request line. */
typedef enum : uint8_t {
    QoroHalDmaChannelSrcUsart0 = 24, /* USART0 receive: the UART is the source */
    QoroHalDmaChannelDstUsart0 = 25, /* USART0 transmit */
    QoroHalDmaChannelSrcUart1 = 26,
    QoroHalDmaChannelDstUart1 = 27,
    QoroHalDmaChannelMax = 32,
} QoroHalDmaChannel;

/* The controller's cycle-control codes. */
typedef enum : uint8_t {
    QoroHalDmaTransferTypeStop = 0,
    QoroHalDmaTransferTypeSimple = 1, /* basic */
    QoroHalDmaTransferTypeAuto = 2,
    QoroHalDmaTransferTypePingPong = 3,
    QoroHalDmaTransferTypeMemScatterGather = 4,
    QoroHalDmaTransferTypeMemAltScatterGather = 5,
    QoroHalDmaTransferTypePeriScatterGather = 6,
} QoroHalDmaTransferType;

typedef enum : uint8_t {
    QoroHalDmaDataWidth8 = 0,
    QoroHalDmaDataWidth16 = 1,
    QoroHalDmaDataWidth32 = 2,
} QoroHalDmaDataWidth;

typedef enum : uint8_t {
    QoroHalDmaAddressIncrement8 = 0,
    QoroHalDmaAddressIncrement16 = 1,
    QoroHalDmaAddressIncrement32 = 2,
    QoroHalDmaAddressIncrementNone = 3,
} QoroHalDmaAddressIncrement;

/* A caller's request. */
typedef struct {
    uint32_t src_address;
    uint32_t dst_address;
    uint32_t count; /* items, 1 to 1024 */
    QoroHalDmaTransferType type;
    QoroHalDmaDataWidth src_width;
    QoroHalDmaAddressIncrement src_increment;
    QoroHalDmaDataWidth dst_width;
    QoroHalDmaAddressIncrement dst_increment;
} QoroHalDmaTransfer;

/* The control word of a descriptor, from bit 0 upward. */
typedef struct {
    uint32_t transfer_type : 3;
    uint32_t next_burst : 1;
    uint32_t transfer_count : 10; /* items minus 1 */
    uint32_t arbitr_size : 4;
    uint32_t src_protect : 3;
    uint32_t dst_protect : 3;
    uint32_t src_width : 2;
    uint32_t src_increment : 2;
    uint32_t dst_width : 2;
    uint32_t dst_increment : 2;
} QoroHalDmaChannelConfig;

/* The controller's descriptor layout: it counts down to the end pointers. */
typedef struct {
    uint32_t src_end_addr;
    uint32_t dst_end_addr;
    QoroHalDmaChannelConfig config;
    uint32_t unused;
} QoroHalDmaDescriptor;

typedef void (*QoroHalDmaCallback)(void* context);

typedef struct {
    QoroHalDmaCallback callback;
    void* context;
} QoroHalDmaChannelData;

/* Before the scheduler: the controller's clock gate, then the controller. */
void qoro_hal_dma_init_early(void);
/* Zeroed descriptors, controller on, its interrupt at NVIC priority 10. */
void qoro_hal_dma_udma_init(void);
/* Runs in interrupt context when the channel's transfer is done; null removes it. */
void qoro_hal_dma_set_callback(QoroHalDmaChannel channel, QoroHalDmaCallback callback,
                               void* context);
/* Prepares the channel's primary descriptor and starts it; the transfer then
 * runs on the peripheral's requests. */
void qoro_hal_dma_init_channel(QoroHalDmaChannel channel, const QoroHalDmaTransfer* transfer);

#ifdef __cplusplus
}

static_assert(sizeof(QoroHalDmaChannelConfig) == 4, "control word layout");
static_assert(sizeof(QoroHalDmaDescriptor) == 16, "descriptor layout");
#endif
