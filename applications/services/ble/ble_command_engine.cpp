/*
 * Runs queued Bluetooth commands one at a time. A put copies its payload into a heap command and
 * queues the pointer; the event loop handler then takes the current-command lock, turns the
 * command into a request frame in the engine's one shared buffer and passes it to the matching
 * entry of the command table. The lock stays held until the command is unblocked, either during
 * its handler or by the engine once that handler returns, and only then can the next command
 * start. A status report that found the queue full waits in a separate slot until the queue has
 * been drained.
 */
#include "ble_command_engine.h"

#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_api_lock.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_mutex.h"

#define TAG "BleCmdEng"

namespace {
constexpr uint32_t kQueueLength = 10;
// Bounds the loop's wait for a message and also a producer's wait for room, so a put can hold its
// caller for up to this long.
constexpr QoroWait kQueueWaitMs = 100;
constexpr QoroWait kLockWaitMs = 100;
// Leaves room for the header, so header and payload together stay within
// BLE_INTERCOM_FRAME_MAX_SIZE.
constexpr size_t kMaxCommandData = BLE_INTERCOM_FRAME_MAX_SIZE - sizeof(BleIntercomFrameHeader);
}  // namespace

// An internal command is freed by the engine when it is unblocked. A sync one is only signalled
// through its lock, so its result and data stay readable for whoever waits, and freeing it is left
// to them.
struct BleCommand {
    uint8_t command_code;
    QoroApiLock lock;
    size_t data_size;
    uint8_t* data;
    bool result;
    bool internal;
};

// The current command and the frame buffer belong to whoever holds current_command_lock; the held
// flag and status are guarded by held_lock.
struct BleCommandEngine {
    uint8_t commands_count;
    const BleCommandItem* commands;
    Ble* ble;
    QoroMessageQueue* command_queue;
    QoroMutex* current_command_lock;
    BleCommand* current_command;
    BleIntercomFrameGeneric* frame;
    size_t frame_size;
    // A connection report that met a full queue: only the latest one matters.
    QoroMutex* held_lock;
    bool held;
    BleState held_status;
};

// The payload is copied, so the caller's buffer may go once this returns. A size above
// kMaxCommandData, or a non-zero size with null data, stops at an assert.
BleCommand* ble_command_alloc(uint8_t code, size_t data_size, const void* data, bool sync) {
    qoro_assert(data_size <= kMaxCommandData);
    auto* command = static_cast<BleCommand*>(malloc(sizeof(BleCommand)));
    command->command_code = code;
    command->data_size = data_size;
    if (data_size != 0) {
        qoro_assert(data);
        command->data = static_cast<uint8_t*>(malloc(data_size));
        memcpy(command->data, data, data_size);
    }
    command->internal = !sync;
    if (sync) {
        command->lock = qoro_api_lock_alloc();
    }
    return command;
}

void ble_command_free(BleCommand* command) {
    qoro_assert(command);
    if (command->data) {
        free(command->data);
    }
    if (command->lock) {
        qoro_api_lock_free(command->lock);
    }
    free(command);
}

static void write_frame(BleCommandEngine* engine, const BleCommand* command) {
    // Clearing the whole buffer keeps the tail of an earlier, longer payload from following a
    // shorter one.
    memset(engine->frame, 0, engine->frame_size);
    BleIntercomFrameHeader& header = engine->frame->header;
    header.command = command->command_code;
    header.frame_type = BleIntercomFrameTypeRequest;
    header.source = BleIntercomFrameSourceSystem;
    header.data_size = static_cast<uint32_t>(command->data_size);
    header.result = 0;
    if (command->data_size != 0) {
        memcpy(engine->frame->data, command->data, command->data_size);
    }
}

// A held report goes in behind what the queue already holds.
static void requeue_held_status(BleCommandEngine* engine) {
    // Kept from the copy to the clearing of the flag: a newer report stored in between would
    // otherwise lose its flag and never be sent.
    qoro_mutex_acquire(engine->held_lock, QoroWaitForever);
    if (engine->held && qoro_message_queue_get_space(engine->command_queue) != 0) {
        BleCommand* command =
            ble_command_alloc(BleCommandSetStatus, sizeof(BleState), &engine->held_status, false);
        // The put does not wait; if it fails, the flag stays set and the report is tried again
        // after a later drain.
        if (qoro_message_queue_put(engine->command_queue, &command, 0) == QoroStatusOk) {
            engine->held = false;
        } else {
            ble_command_free(command);
        }
    }
    qoro_mutex_release(engine->held_lock);
}

static bool run_one(BleCommandEngine* engine) {
    // Taken before the queue is read, so while the previous command is still running this one
    // stays queued instead of being popped. On success the lock is released in
    // ble_command_engine_unblock_with_result, not here.
    if (qoro_mutex_acquire(engine->current_command_lock, kLockWaitMs) != QoroStatusOk) {
        return false;
    }
    BleCommand* command = nullptr;
    qoro_check(qoro_message_queue_get(engine->command_queue, &command, kQueueWaitMs) ==
               QoroStatusOk);
    write_frame(engine, command);
    engine->current_command = command;
    bool ok = ble_command_engine_run(engine, engine->frame);
    // A handler that left its command current would block every later one.
    if (!ok || engine->current_command == command) {
        ble_command_engine_unblock_with_result(engine, nullptr, 0, ok);
    }
    return true;
}

static void command_queue_handler(QoroEventLoopObject*, void* context) {
    auto* engine = static_cast<BleCommandEngine*>(context);
    qoro_assert(engine);
    while (qoro_message_queue_get_count(engine->command_queue) != 0) {
        if (!run_one(engine)) {
            // A busy lock ends the drain early, and a held report then waits for a later run of
            // this handler.
            return;
        }
    }
    requeue_held_status(engine);
}

BleCommandEngine* ble_command_engine_alloc(Ble* ble, const BleCommandItem* commands,
                                           uint8_t commands_count, QoroEventLoop* event_loop) {
    qoro_assert(ble);
    qoro_assert(commands);
    qoro_assert(event_loop);
    auto* engine = static_cast<BleCommandEngine*>(malloc(sizeof(BleCommandEngine)));
    engine->commands_count = commands_count;
    engine->commands = commands;
    engine->ble = ble;
    engine->command_queue = qoro_message_queue_alloc(kQueueLength, sizeof(BleCommand*));
    engine->current_command_lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    engine->held_lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    // Room for any frame a command can become, and for the replies built in it.
    engine->frame_size = sizeof(BleIntercomFrameGeneric);
    engine->frame = static_cast<BleIntercomFrameGeneric*>(malloc(engine->frame_size));
    // Subscribed last, because the handler relies on the queue, the lock and the frame already
    // being in place.
    qoro_event_loop_subscribe_message_queue(event_loop, engine->command_queue, QoroEventLoopEventIn,
                                            command_queue_handler, engine);
    return engine;
}

// The command code indexes the table directly, so the entries must stand in code order. A null
// request or response entry means that direction is unsupported and gives false. No lock is taken
// here, and the current command is not touched.
bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame) {
    qoro_assert(engine);
    qoro_assert(frame);
    uint8_t code = frame->header.command;
    qoro_assert(code > BleCommandUnknown && code < engine->commands_count);
    const BleCommandItem& item = engine->commands[code];
    if (frame->header.frame_type == BleIntercomFrameTypeRequest && item.request) {
        return item.request(frame, engine->ble);
    }
    if (frame->header.frame_type == BleIntercomFrameTypeResponse && item.response) {
        return item.response(frame, engine->ble);
    }
    QORO_LOG_W(TAG, "Command %u, frame type %u: not handled", code, frame->header.frame_type);
    return false;
}

// Does not wait for the command to run, only for room in the queue. True means queued, not carried
// out.
bool ble_command_engine_put_command_no_wait(BleCommandEngine* engine, uint8_t code,
                                            const void* data, size_t data_size) {
    qoro_assert(engine);
    qoro_assert(code > BleCommandUnknown && code < BleCommandCount);
    BleCommand* command = ble_command_alloc(code, data_size, data, false);
    if (qoro_message_queue_put(engine->command_queue, &command, kQueueWaitMs) == QoroStatusOk) {
        return true;
    }
    ble_command_free(command);
    // The size test also guards the fixed-size copy into held_status below; a status of another
    // size is dropped like any other command.
    if (code == BleCommandSetStatus && data_size == sizeof(BleState)) {
        QORO_LOG_W(TAG, "Command queue full, status kept for later");
        qoro_mutex_acquire(engine->held_lock, QoroWaitForever);
        memcpy(&engine->held_status, data, sizeof(BleState));
        engine->held = true;
        qoro_mutex_release(engine->held_lock);
    } else {
        QORO_LOG_W(TAG, "Command queue full, command %u dropped", code);
    }
    return false;
}

void ble_command_engine_unblock_with_result(BleCommandEngine* engine, const void* data,
                                            size_t data_size, bool result) {
    qoro_assert(engine);
    BleCommand* command = engine->current_command;
    if (command == nullptr) {
        QORO_LOG_W(TAG, "No command, skip");
        return;
    }
    // The result and the reply bytes are stored before the lock is opened, since a waiter may free
    // the command as soon as it wakes.
    command->result = result;
    if (data_size != 0) {
        // A reply overwrites the request payload in place, so it must have exactly the same size.
        // For a 4-byte command, a 6-byte reply is not copied and turns the result false.
        if (data_size == command->data_size) {
            memcpy(command->data, data, data_size);
        } else {
            QORO_LOG_W(TAG, "Buffer size not equal to data size!!!");
            command->result = false;
        }
    }
    if (command->internal) {
        ble_command_free(command);
    } else {
        qoro_api_lock_unlock(command->lock);
    }
    engine->current_command = nullptr;
    // Wiped while the lock is still held, so the next command's frame cannot be erased. A handler
    // must therefore not read its frame after unblocking.
    memset(engine->frame, 0, engine->frame_size);
    qoro_mutex_release(engine->current_command_lock);
}
