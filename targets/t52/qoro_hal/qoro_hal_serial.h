/*
 * The three UART ports: open and close, baud rate, FIFOs, RTS/CTS flow
 * control, byte transmit and receive by polling, and single-block DMA
 * transfers with completion callbacks. A port is used only through the
 * handle that the serial control hands out.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qoro_hal_gpio.h"
#include "si91x_device.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    QoroHalSerialIdUsart0 = 0,  /* the intercom link */
    QoroHalSerialIdUart1 = 1,   /* not used */
    QoroHalSerialIdUlpuart = 2, /* the log */
    QoroHalSerialIdMax = 3,
} QoroHalSerialId;

typedef struct {
    QoroHalSerialId id;
    bool in_use; /* kept by the serial control */
} QoroHalSerialHandle;

/* A bit mask. */
typedef enum : uint8_t {
    QoroHalSerialDirectionNone = 0,
    QoroHalSerialDirectionTx = 1,
    QoroHalSerialDirectionRx = 2,
    QoroHalSerialDirectionTxRx = 3,
} QoroHalSerialDirection;

typedef enum : uint8_t {
    QoroHalSerialPinTx = 0,
    QoroHalSerialPinRx = 1,
    QoroHalSerialPinRts = 2,
    QoroHalSerialPinCts = 3,
    QoroHalSerialPinMax = 4,
} QoroHalSerialPin;

typedef enum : uint8_t {
    QoroHalSerialHwFlowControlNone = 0,
    QoroHalSerialHwFlowControlRtsCts = 1,
} QoroHalSerialHwFlowControl;

/* Bits. */
typedef enum : uint8_t {
    QoroHalSerialRxEventData = 1,
    QoroHalSerialRxEventIdle = 2,
    QoroHalSerialRxEventBreak = 4,
    QoroHalSerialRxEventFrameError = 8,
    QoroHalSerialRxEventNoiseError = 16,
    QoroHalSerialRxEventOverrunError = 32,
} QoroHalSerialRxEvent;

typedef enum : uint8_t {
    QoroHalSerialTxEventComplete = 1,
} QoroHalSerialTxEvent;

/* Both run in interrupt context. */
typedef void (*QoroHalSerialRxCallback)(QoroHalSerialHandle* handle, QoroHalSerialRxEvent event,
                                        void* context);
typedef void (*QoroHalSerialTxCallback)(QoroHalSerialHandle* handle, QoroHalSerialTxEvent event,
                                        void* context);

/* What each port is made of; pins absent on a port are null, a DMA channel
 * absent is 0xFFFF. */
typedef struct {
    USART0_Type* periph;
    const GpioPin* gpio[QoroHalSerialPinMax];
    uint16_t dma_rx_channel;
    uint16_t dma_tx_channel;
    IRQn_Type irqn;
} QoroHalSerialResources;

extern const QoroHalSerialResources qoro_hal_serial_resources[QoroHalSerialIdMax];

/* Opens the port: clocks, pins, baud rate, FIFOs, no flow control, both
 * FIFOs cleared. Opening an open port is fatal. */
void qoro_hal_serial_init(QoroHalSerialHandle* handle, uint32_t baud);
/* Closes the port and gates its clocks off; the pins stay as they are. */
void qoro_hal_serial_deinit(QoroHalSerialHandle* handle);

/* 9600 to 11,250,000 baud. */
bool qoro_hal_serial_is_baud_rate_supported(QoroHalSerialHandle* handle, uint32_t baud);
/* 8N1 at `baud`, from SystemCoreClock; the range is not checked here. */
void qoro_hal_serial_set_baud_rate(QoroHalSerialHandle* handle, uint32_t baud);
void qoro_hal_serial_enable_fifo(QoroHalSerialHandle* handle);
void qoro_hal_serial_disable_fifo(QoroHalSerialHandle* handle);
void qoro_hal_serial_set_hw_flow_control(QoroHalSerialHandle* handle,
                                         QoroHalSerialHwFlowControl fc);

/* A null callback removes it. */
void qoro_hal_serial_set_tx_callback(QoroHalSerialHandle* handle, QoroHalSerialTxCallback cb,
                                     void* ctx);
void qoro_hal_serial_set_rx_callback(QoroHalSerialHandle* handle, QoroHalSerialRxCallback cb,
                                     void* ctx);

/* Writes bytes into the transmit FIFO, spinning while it is full, until all
 * are written or the time-out (QoroWaitForever: none) has passed; returns the
 * count written. It does not wait for the FIFO to drain. */
size_t qoro_hal_serial_tx(QoroHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms);
/* True when the transmit FIFO emptied within the time-out. */
bool qoro_hal_serial_tx_wait_complete(QoroHalSerialHandle* handle, uint32_t timeout_ms);
bool qoro_hal_serial_rx_available(QoroHalSerialHandle* handle);
uint8_t qoro_hal_serial_rx(QoroHalSerialHandle* handle);
/* Empties the FIFOs of the given directions. */
void qoro_hal_serial_clear(QoroHalSerialHandle* handle, QoroHalSerialDirection dir);
/* The level of one of the port's pins (only USART0 has Rts and Cts). */
bool qoro_hal_serial_get_pin_state(QoroHalSerialHandle* handle, QoroHalSerialPin pin);

/* Drops any pending DMA request of the port and installs the completion
 * callbacks on its DMA channels. The ULP UART has none: fatal. */
void qoro_hal_serial_dma_init(QoroHalSerialHandle* handle);
void qoro_hal_serial_dma_cancel_all_transactions(QoroHalSerialHandle* handle);
/* One block of 1 to 1024 bytes; the callback reports its completion. */
void qoro_hal_serial_dma_tx(QoroHalSerialHandle* handle, const uint8_t* buffer, size_t size);
void qoro_hal_serial_dma_rx_start(QoroHalSerialHandle* handle, uint8_t* buffer, size_t size);

#ifdef __cplusplus
}

static_assert(sizeof(QoroHalSerialHandle) == 2, "handle layout");
#endif
