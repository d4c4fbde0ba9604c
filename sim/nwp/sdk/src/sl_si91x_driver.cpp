// The SDK's driver core: its four threads, the command path to the network
// processor and the event engine that runs the callbacks.
//
// A caller's command goes to "Wi-Fi Command Engine", which writes it to the
// processor; the caller sleeps on a thread flag. The processor's interrupt
// wakes "hal_si91x", which reads every waiting packet: a response completes
// its caller's command and wakes it; events and frames go to "event
// engine", which hands them to the callbacks one at a time.
#include <stdlib.h>
#include <string.h>

#include "cmsis_os2.h"
#include "nwp_ble_hif.h"
#include "si91x_device.h"
#include "sl_si91x_driver_i.h"

namespace {

// Matches every reply to its caller by token. sdk_command links a PendingCommand from its own
// stack into sdk.pending, queues a heap copy of the payload and sleeps in pending_wait;
// pending_complete fills in the answer, or the timeout unlinks the entry. Packets on the event
// queue belong to the event thread, which frees them after the callback. sdk_start_threads must
// come first, then sdk_boot, then NwpCommandInit, the one command let through before wifi_ready is
// set.
constexpr uint32_t kFlagCommandDone = 1u << 23;  // clear of the core's event-loop bits
constexpr uint32_t kFlagInterrupt = 1u;
constexpr uint32_t kCommandQueueLength = 8;
constexpr uint32_t kEventQueueLength = 16;
// Reserved for the wait in sdk_boot; sdk_command skips it when handing out tokens.
constexpr uint32_t kCardReadyToken = 0;
// Syscall-safe: numerically above the kernel's BASEPRI limit.
constexpr uint32_t kInterruptPriority = 7;

// Lives on the waiting caller's stack, so it must be off the list before that function returns.
// pending_complete unlinks it on an answer, pending_wait on a timeout.
struct PendingCommand {
    uint32_t token;
    osThreadId_t caller;
    bool done;
    sl_status_t status;
    void* answer;
    uint32_t answer_capacity;
    uint32_t answer_length;
    PendingCommand* next;
};

// The message queue copies this struct by value; ownership of payload passes with it to the
// command thread.
struct QueuedCommand {
    uint16_t id;
    uint32_t token;
    void* payload;  // heap copy, zeroed and freed once written
    uint32_t length;
};

// A packet read from the processor; a received frame is its sl_wifi_buffer_t.
struct SdkPacket {
    NwpHifHeader header;
    uint8_t data[];
};

struct CallbackSlot {
    sl_wifi_callback_function_t function;
    void* context;
};

struct Sdk {
    bool threads_started;
    // While false, sdk_command refuses everything but NwpCommandInit.
    bool wifi_ready;
    osThreadId_t bus_thread;
    osThreadId_t command_thread;
    osThreadId_t event_thread;
    osThreadId_t manager_thread;
    osMessageQueueId_t command_queue;
    osMessageQueueId_t event_queue;
    PendingCommand* pending;
    uint32_t next_token;
    CallbackSlot callbacks[SL_WIFI_EVENT_GROUP_COUNT];
};

Sdk sdk;

// Pending commands are touched by callers and by "hal_si91x": always with
// the scheduler locked.
struct SchedulerLock {
    // osKernelLock returns the earlier lock state, and restoring that instead of unlocking lets
    // these locks nest.
    SchedulerLock() : previous(osKernelLock()) {}
    ~SchedulerLock() { osKernelRestoreLock(previous); }
    int32_t previous;
};

void pending_add(PendingCommand* command) {
    SchedulerLock lock;
    command->next = sdk.pending;
    sdk.pending = command;
}

// Takes no lock itself: the caller must already hold a SchedulerLock. Walking the links rather
// than the nodes lets the head be removed like any other entry.
bool pending_remove(PendingCommand* command) {
    for (PendingCommand** at = &sdk.pending; *at != nullptr; at = &(*at)->next) {
        if (*at == command) {
            *at = command->next;
            return true;
        }
    }
    return false;
}

bool pending_has(uint32_t token) {
    SchedulerLock lock;
    for (PendingCommand* at = sdk.pending; at != nullptr; at = at->next) {
        if (at->token == token) {
            return true;
        }
    }
    return false;
}

// A token that matches nothing, such as a late reply to a command that timed out, is dropped. The
// lock spans the copy, so the caller cannot time out and leave its stack frame while its buffer is
// being written.
void pending_complete(uint32_t token, sl_status_t status, const uint8_t* data, uint32_t length) {
    SchedulerLock lock;
    for (PendingCommand* at = sdk.pending; at != nullptr; at = at->next) {
        if (at->token != token) {
            continue;
        }
        // A reply is cut to the room there is: 10 bytes for a capacity of 6 copies 6 and reports
        // 6.
        const uint32_t taken = length < at->answer_capacity ? length : at->answer_capacity;
        if (taken != 0) {
            memcpy(at->answer, data, taken);
        }
        at->answer_length = taken;
        at->status = status;
        at->done = true;
        pending_remove(at);
        // Still under the lock, so the woken caller cannot return and end the life of this entry
        // before its fields have been read.
        osThreadFlagsSet(at->caller, kFlagCommandDone);
        return;
    }
}

void packet_free(SdkPacket* packet) {
    memset(packet->data, 0, packet->header.length);
    free(packet);
}

// Sleeps until the command is answered or its time is up.
sl_status_t pending_wait(PendingCommand* command, uint32_t timeout_ms) {
    // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32
    // ticks. Ticks are compared with timeout_ms directly, which takes one tick as one millisecond.
    const uint32_t start = osKernelGetTickCount();
    for (;;) {
        {
            SchedulerLock lock;
            if (command->done) {
                return command->status;
            }
        }
        const uint32_t waited = osKernelGetTickCount() - start;
        if (waited >= timeout_ms) {
            SchedulerLock lock;
            // An answer may have come in since the first check. Testing again under the same lock
            // as the removal means it is either returned or can no longer touch this entry.
            if (command->done) {
                return command->status;
            }
            pending_remove(command);
            nwp_hif_cancel(command->token);
            return SL_STATUS_TIMEOUT;
        }
        // A flag left by an earlier command only wakes us early.
        osThreadFlagsWait(kFlagCommandDone, osFlagsWaitAny, timeout_ms - waited);
    }
}

// ---- threads

SdkPacket* read_packet(NwpHifQueue queue) {
    uint32_t length = 0;
    if (!nwp_hif_pending(queue, &length)) {
        return nullptr;
    }
    auto* packet = static_cast<SdkPacket*>(malloc(sizeof(SdkPacket) + length));
    nwp_hif_read(queue, &packet->header, packet->data, length);
    // The packet now belongs to the caller, who ends it with packet_free.
    return packet;
}

// Answers first; events and frames only while the event engine has room,
// so that this thread never blocks and a backlog stays in the processor.
void bus_thread(void*) {
    for (;;) {
        osThreadFlagsWait(kFlagInterrupt, osFlagsWaitAny, osWaitForever);
        // One wake-up can stand for several packets, as thread flags do not count, so the loop
        // runs until nothing more can be taken.
        for (;;) {
            if (SdkPacket* answer = read_packet(NwpHifQueueResponses)) {
                // Anything in the response queue that is not a response counts as the ready report
                // and completes the wait in sdk_boot.
                pending_complete(answer->header.kind == NwpPacketKindResponse ? answer->header.token
                                                                             : kCardReadyToken,
                                 answer->header.status, answer->data, answer->header.length);
                packet_free(answer);
                // Going back to the top puts waiting answers ahead of the next event.
                continue;
            }
            // Only this thread puts into the event queue, so the space seen here is still there
            // for the put below, which does not wait.
            if (osMessageQueueGetSpace(sdk.event_queue) == 0) {
                break;  // the event engine wakes us when it has taken one
            }
            SdkPacket* packet = read_packet(NwpHifQueueEvents);
            if (packet == nullptr) {
                break;
            }
            osMessageQueuePut(sdk.event_queue, &packet, 0, 0);
        }
    }
}

void command_thread(void*) {
    for (;;) {
        QueuedCommand command;
        if (osMessageQueueGet(sdk.command_queue, &command, nullptr, osWaitForever) != osOK) {
            continue;
        }
        // A caller that gave up while its command waited here sends nothing.
        if (pending_has(command.token)) {
            NwpHifHeader header = {};
            header.id = command.id;
            header.token = command.token;
            header.length = command.length;
            nwp_hif_submit(&header, command.payload);
        }
        // Runs for abandoned commands too, since this thread owns the copy either way.
        if (command.payload != nullptr) {
            memset(command.payload, 0, command.length);
            free(command.payload);
        }
    }
}

void deliver_event(SdkPacket* packet) {
    sl_wifi_event_group_t group;
    sl_wifi_event_t event;
    switch (packet->header.id) {
        case NwpEventScanDone:
            group = SL_WIFI_SCAN_RESULT_EVENTS;
            event = SL_WIFI_SCAN_RESULT_EVENT;
            break;
        case NwpEventModuleState:
            group = SL_WIFI_STATS_RESPONSE_EVENTS;
            event = SL_WIFI_STATS_MODULE_STATE_EVENT;
            break;
        case NWP_EVENT_BLE:
            sdk_ble_deliver_event(packet->data, packet->header.length);
            return;
        default:
            return;
    }
    // A failed event keeps its code and gains the fail bit, so callbacks have to test for that
    // bit.
    if (packet->header.status != SL_STATUS_OK) {
        event |= SL_WIFI_EVENT_FAIL_INDICATION;
    }
    const CallbackSlot& slot = sdk.callbacks[group];
    if (slot.function != nullptr) {
        // The data lasts only until the callback returns, because event_thread then frees the
        // packet. An empty event arrives with a null pointer.
        slot.function(event, packet->header.length != 0 ? packet->data : nullptr,
                      packet->header.length, slot.context);
    }
}

void event_thread(void*) {
    for (;;) {
        SdkPacket* packet = nullptr;
        if (osMessageQueueGet(sdk.event_queue, &packet, nullptr, osWaitForever) != osOK) {
            continue;
        }
        // A slot has just come free; without this wake-up, a backlog left by a full queue would
        // wait for the next interrupt.
        osThreadFlagsSet(sdk.bus_thread, kFlagInterrupt);
        if (packet->header.kind == NwpPacketKindFrame) {
            sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE,
                                             reinterpret_cast<sl_wifi_buffer_t*>(packet));
        } else {
            deliver_event(packet);
        }
        packet_free(packet);
    }
}

// The network manager's events are not used by this firmware's interfaces.
void manager_thread(void*) {
    for (;;) {
        osThreadFlagsWait(kFlagInterrupt, osFlagsWaitAny, osWaitForever);
    }
}

osThreadId_t start_thread(osThreadFunc_t body, const char* name, uint32_t stack,
                          osPriority_t priority) {
    osThreadAttr_t attr = {};
    attr.name = name;
    attr.stack_size = stack;
    attr.priority = priority;
    return osThreadNew(body, nullptr, &attr);
}

}  // namespace

extern "C" void IRQ074_Handler(void) {
    // The interrupt may only signal once there is a thread to wake.
    if (sdk.bus_thread != nullptr) {
        osThreadFlagsSet(sdk.bus_thread, kFlagInterrupt);
    }
}

void sdk_start_threads(void) {
    // The threads and queues outlive sl_wifi_deinit, so a second sl_wifi_init finds them running.
    if (sdk.threads_started) {
        return;
    }
    sdk.threads_started = true;
    sdk.next_token = kCardReadyToken;
    // The queues come before the threads: a real-time thread can run as soon as it is made, and
    // getting from a null queue returns an error at once, so its loop would spin.
    sdk.command_queue = osMessageQueueNew(kCommandQueueLength, sizeof(QueuedCommand), nullptr);
    sdk.event_queue = osMessageQueueNew(kEventQueueLength, sizeof(SdkPacket*), nullptr);
    sdk.manager_thread = start_thread(manager_thread, "network_manager", 3072, osPriorityNormal);
    sdk.command_thread =
        start_thread(command_thread, "Wi-Fi Command Engine", 1636, osPriorityRealtime);
    // The event engine ranks above hal_si91x, which ranks above the command engine. A callback
    // that blocks in sdk_command still gets its answer, because hal_si91x delivers it without the
    // event engine.
    sdk.event_thread = start_thread(event_thread, "event engine", 1536, osPriorityRealtime2);
    sdk.bus_thread = start_thread(bus_thread, "hal_si91x", 1024, osPriorityRealtime1);
    NVIC_SetPriority(static_cast<IRQn_Type>(NWP_HIF_IRQ), kInterruptPriority);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(NWP_HIF_IRQ));
}

sl_status_t sdk_boot(uint32_t timeout_ms) {
    PendingCommand ready = {};
    ready.token = kCardReadyToken;
    ready.caller = osThreadGetId();
    // Must precede the power-up, or a quick ready report would find no entry to complete.
    pending_add(&ready);
    nwp_hif_power(true);
    return pending_wait(&ready, timeout_ms);
}

sl_status_t sdk_command(NwpCommand id, const void* payload, uint32_t payload_length, void* answer,
                        uint32_t answer_capacity, uint32_t* answer_length, uint32_t timeout_ms) {
    if (!sdk.threads_started || (!sdk.wifi_ready && id != NwpCommandInit)) {
        return SL_STATUS_NOT_INITIALIZED;
    }
    PendingCommand command = {};
    {
        // Several threads may ask for a token at once. After 0xFFFFFFFF the counter reaches 0, the
        // reserved value, and moves on to 1.
        SchedulerLock lock;
        if (++sdk.next_token == kCardReadyToken) {
            ++sdk.next_token;
        }
        command.token = sdk.next_token;
    }
    command.caller = osThreadGetId();
    command.answer = answer;
    // With no answer buffer the capacity is forced to zero, so pending_complete copies nothing.
    command.answer_capacity = answer != nullptr ? answer_capacity : 0;
    // Has to be listed before it is queued: the command engine drops a command whose token is not
    // pending.
    pending_add(&command);

    QueuedCommand queued = {static_cast<uint16_t>(id), command.token, nullptr, payload_length};
    if (payload_length != 0) {
        queued.payload = malloc(payload_length);
        memcpy(queued.payload, payload, payload_length);
    }
    // Blocks while the queue holds 8 commands; timeout_ms only starts to count in pending_wait,
    // after this.
    osMessageQueuePut(sdk.command_queue, &queued, 0, osWaitForever);
    const sl_status_t status = pending_wait(&command, timeout_ms);
    // A timeout reports length 0, the value the entry started with.
    if (answer_length != nullptr) {
        *answer_length = command.answer_length;
    }
    return status;
}

bool sdk_wifi_ready(void) {
    return sdk.wifi_ready;
}

void sdk_set_wifi_ready(bool ready) {
    sdk.wifi_ready = ready;
}

extern "C" {

sl_status_t sli_wifi_set_callback(sl_wifi_event_group_t group,
                                  sl_wifi_callback_function_t function,
                                  sl_wifi_callback_function_v2_t, void* context) {
    const sl_status_t fault = nwp_fault_take("sli_wifi_set_callback");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    // The unsigned cast makes a negative group fail this test too.
    if (static_cast<uint32_t>(group) >= SL_WIFI_EVENT_GROUP_COUNT) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    SchedulerLock lock;
    // A null function empties the slot, as deliver_event skips those.
    sdk.callbacks[group] = {function, context};
    return SL_STATUS_OK;
}

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset,
                                    uint16_t* data_length) {
    auto* packet = reinterpret_cast<SdkPacket*>(buffer);
    const uint32_t length = packet->header.length;
    // An offset past the end is held at the end: with 100 bytes, offset 40 leaves 60, and offset
    // 120 leaves 0 with a pointer just past the data.
    const uint32_t from = offset < length ? offset : length;
    if (data_length != nullptr) {
        *data_length = static_cast<uint16_t>(length - from);
    }
    return packet->data + from;
}

}
