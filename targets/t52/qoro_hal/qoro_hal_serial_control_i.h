/* Internal to the serial control: its requests. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "qoro/core/qoro_api_lock.h"
#include "qoro_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    QoroHalSerialControlMessageTypeStop = 0,
    QoroHalSerialControlMessageTypeAcquire = 1, /* input: the id; output: the handle or null */
    QoroHalSerialControlMessageTypeRelease = 2, /* input: the handle */
    QoroHalSerialControlMessageTypeIsBusy = 3,  /* input: the id; output: a bool */
    QoroHalSerialControlMessageTypeLogging = 4, /* input: QoroHalSerialControlMessageInputLogging */
} QoroHalSerialControlMessageType;

typedef struct {
    QoroHalSerialControlMessageType type;
    QoroApiLock api_lock; /* null: nobody waits for the answer */
    void* input;
    void* output;
} QoroHalSerialControlMessage;

typedef struct {
    QoroHalSerialId id;
    uint32_t baud_rate;
} QoroHalSerialControlMessageInputLogging;

/* False ends the thread's loop. */
typedef bool (*QoroHalSerialControlCommandHandler)(void* input, void* output);

/* Sends a request to "SerialControlDriver" and waits until it is served. */
void qoro_hal_serial_control_request(QoroHalSerialControlMessageType type, void* input,
                                     void* output);

#ifdef __cplusplus
}
#endif
