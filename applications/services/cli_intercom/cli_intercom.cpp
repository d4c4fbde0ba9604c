// The shell over the intercom link. Four kinds of thread meet here:
// "IntercomRxSrv" (the receive callback: checks, copies, posts; waits a
// bounded time for room while a session is open), the service thread
// (events, drain, spawn, disconnect),
// "CliIntercomTx" (pipe to link) and the shell with its command threads.
//
// Sessions. The receive callback keeps the other side's view of the
// session under `session_lock`: a Spawn opens one (a new generation), a
// Disconnect closes it, and Data is taken only while one is open. The
// service compares that view with the shell it has and spawns or
// disconnects to match, so an event that did not fit the queue loses
// nothing. Bytes in the receive stream that were written before the last
// close belong to a session that has ended: they are thrown away, never
// given to the next shell, and the stream's storage is wiped (keystrokes
// may be keys).
#include "cli_intercom.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cli/cli_registry.h"
#include "cli/cli_shell.h"
#include "cli_intercom_message.h"
#include "cli_main_motd.h"
#include "containers/pipe.h"
#include "intercom.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_state.h"
#include "qoro/core/qoro_stream_buffer.h"
#include "qoro/core/qoro_thread.h"

#define TAG "CliIntercom"

namespace {

constexpr uint32_t kEventQueueLength = 4;
constexpr size_t kRxStreamSize = 4096;  // bytes
constexpr size_t kPipeCapacity = 1024;  // bytes, each way
constexpr size_t kDrainStep = 126;      // bytes moved per step, through the stack
constexpr const char* kTxThreadName = "CliIntercomTx";
constexpr uint32_t kTxStackSize = 1024;
constexpr uint32_t kTxPollMs = 100;
constexpr uint32_t kDataTimeoutMs = 2000;
constexpr uint32_t kDisconnectTimeoutMs = 100;
// Output still in the pipe when the shell ends ("^D", the last lines of a
// command) goes out first, within this limit.
constexpr uint32_t kFlushTimeoutMs = 1000;
// At most one warning of a kind per interval: the other side cannot flood the
// log. What comes within the interval is reported once it is over.
constexpr uint32_t kWarningIntervalMs = 1000;
// While a session is open, Data waits this long for room in the receive
// stream. The link's receive thread holds the line meanwhile, and flow
// control the other side, which gives up after 1000 ms.
constexpr uint32_t kRoomWaitMs = 500;
constexpr const char* kPrompt = "917";

typedef enum : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeIntercomDesync = 4, /* signalled as a custom event instead */
} CliIntercomInternalEventType;

typedef struct {
    CliIntercomInternalEventType type;
} CliIntercomInternalEvent;

// Custom event bits: signals that must not be lost (a queue put can fail).
typedef enum : uint32_t {
    CliIntercomCustomEventTxFailed = 1u << 0,
    CliIntercomCustomEventDesync = 1u << 1,
    CliIntercomCustomEventShellEnded = 1u << 2,
    CliIntercomCustomEventResync = 1u << 3, /* a protocol event did not fit the queue */
    CliIntercomCustomEventWarningsHeld = 1u << 4,
} CliIntercomCustomEvent;

typedef enum : uint8_t {
    CliIntercomWarningIdMalformed,
    CliIntercomWarningIdSpawnWhileOpen,
    CliIntercomWarningIdNoSession,
    CliIntercomWarningIdStreamFull,
    CliIntercomWarningIdQueueFull,
    CliIntercomWarningIdCount,
} CliIntercomWarningId;

// One %lu each: how many since the last report.
constexpr const char* kWarningFormats[CliIntercomWarningIdCount] = {
    "Dropped malformed messages: %lu",
    "Spawn while a shell is open, ignored: %lu",
    "No shell is open: dropped %lu bytes of Data",
    "Receive stream full: dropped %lu bytes of Data",
    "Event queue full, events merged: %lu",
};

// The other side's view of the session; under `session_lock`.
struct CliIntercomSession {
    bool open;            // a Spawn, and no Disconnect since
    uint32_t generation;  // counts the Spawns that opened a session
    uint32_t written;     // bytes put into the receive stream, ever
    uint32_t closed_at;   // `written` at the last close: bytes before it are stale
};

// A rate-limited warning; under `warning_lock`. The first of a burst is
// reported at once, the rest when the interval has passed.
struct CliIntercomWarning {
    const char* format;  // one %lu: the count
    uint32_t last_tick;
    uint32_t held;  // counted since the last report
    bool warned;
};

}  // namespace

struct CliIntercom {
    IntercomChannel* intercom_ch;
    CliRegistry* registry;
    QoroMessageQueue* msg_queue;
    QoroStreamBuffer* intercom_rx_stream;
    QoroEventLoop* event_loop;
    CliShell* cli_shell;
    PipeSide* own_pipe;
    QoroThread* tx_thread;
    QoroSemaphore* tx_data_available;
    QoroSemaphore* rx_space_freed;  // given by the service thread after it read the stream
    std::atomic<bool> tx_shutdown;  // written by the service thread only
    std::atomic<bool> tx_flush;     // send the pipe's last output before Disconnect
    std::atomic<bool> tx_failed;    // written by the transmit thread only

    QoroMutex* session_lock;
    CliIntercomSession session;
    uint32_t rx_read;           // bytes taken from the receive stream (service thread)
    uint32_t shell_generation;  // the session the shell belongs to (service thread)
    std::atomic<bool> desync_reported;

    QoroMutex* warning_lock;
    QoroEventLoopTimer* warning_timer;  // reports what a burst held back
    CliIntercomWarning warnings[CliIntercomWarningIdCount];
};

namespace {

class Lock {
  public:
    explicit Lock(QoroMutex* mutex) : mutex_(mutex) {
        qoro_check(qoro_mutex_acquire(mutex_, QoroWaitForever) == QoroStatusOk);
    }
    ~Lock() { qoro_check(qoro_mutex_release(mutex_) == QoroStatusOk); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    QoroMutex* mutex_;
};

class SessionLock : public Lock {
  public:
    explicit SessionLock(CliIntercom* instance) : Lock(instance->session_lock) {}
};

CliIntercom* instance_of(void* context) {
    qoro_assert(context != nullptr);
    return static_cast<CliIntercom*>(context);
}

size_t smallest(size_t a, size_t b) {
    return a < b ? a : b;
}

// Keystrokes may be keys: a buffer that held them is cleared even when
// nothing reads it again, so the compiler may not drop the stores.
void cli_intercom_zero(void* buffer, size_t size) {
    memset(buffer, 0, size);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

// The count to report now, or 0 while the interval since the last report
// runs. Under `warning_lock`.
uint32_t cli_intercom_warning_take(CliIntercomWarning* warning) {
    const uint32_t now = qoro_get_tick();
    if (warning->held == 0 ||
        (warning->warned && now - warning->last_tick < qoro_ms_to_ticks(kWarningIntervalMs))) {
        return 0;
    }
    warning->warned = true;
    warning->last_tick = now;
    const uint32_t due = warning->held;
    warning->held = 0;
    return due;
}

void cli_intercom_warning_log(const CliIntercomWarning* warning, uint32_t due) {
    if (due != 0) {
        QORO_LOG_W(TAG, warning->format, static_cast<unsigned long>(due));
    }
}

// Counts `count` occurrences; reports them now or, within the interval,
// from the service's timer once it is over. Any thread.
void cli_intercom_warn(CliIntercom* instance, CliIntercomWarningId id, uint32_t count) {
    CliIntercomWarning* warning = &instance->warnings[id];
    uint32_t due = 0;
    bool held = false;
    {
        Lock lock(instance->warning_lock);
        warning->held += count;
        due = cli_intercom_warning_take(warning);
        held = warning->held != 0;
    }
    cli_intercom_warning_log(warning, due);
    if (held) {
        qoro_event_loop_set_custom_event(instance->event_loop, CliIntercomCustomEventWarningsHeld);
    }
}

// Service thread: reports what is due and looks again for the rest.
void cli_intercom_flush_warnings(CliIntercom* instance) {
    bool held = false;
    for (CliIntercomWarning& warning : instance->warnings) {
        uint32_t due = 0;
        {
            Lock lock(instance->warning_lock);
            due = cli_intercom_warning_take(&warning);
            held = held || warning.held != 0;
        }
        cli_intercom_warning_log(&warning, due);
    }
    if (held && !qoro_event_loop_timer_is_running(instance->warning_timer)) {
        qoro_event_loop_timer_start(instance->warning_timer, kWarningIntervalMs / 10);
    }
}

void cli_intercom_on_warning_timer(void* context) {
    cli_intercom_flush_warnings(instance_of(context));
}

// ---- the receive side ("IntercomRxSrv")

void cli_intercom_post(CliIntercom* instance, CliIntercomInternalEventType type) {
    const CliIntercomInternalEvent event = {type};
    if (qoro_message_queue_put(instance->msg_queue, &event, 0) == QoroStatusOk) {
        return;
    }
    // The service matches the session state, not the events: only the log line is lost.
    qoro_event_loop_set_custom_event(instance->event_loop, CliIntercomCustomEventResync);
    cli_intercom_warn(instance, CliIntercomWarningIdQueueFull, 1);
}

void cli_intercom_rx_spawn(CliIntercom* instance) {
    bool opened = false;
    {
        SessionLock lock(instance);
        if (!instance->session.open) {
            instance->session.open = true;
            ++instance->session.generation;
            opened = true;
        }
    }
    if (opened) {
        cli_intercom_post(instance, CliIntercomInternalEventTypeProtocolSpawn);
    } else {
        cli_intercom_warn(instance, CliIntercomWarningIdSpawnWhileOpen, 1);
    }
}

void cli_intercom_rx_disconnect(CliIntercom* instance) {
    bool closed = false;
    {
        SessionLock lock(instance);
        if (instance->session.open) {
            instance->session.open = false;
            instance->session.closed_at = instance->session.written;
            closed = true;
        }
    }
    if (closed) {
        cli_intercom_post(instance, CliIntercomInternalEventTypeProtocolDisconnect);
    } else {
        QORO_LOG_D(TAG, "Disconnect while no shell is open");
    }
}

// Puts the message into the receive stream if its session is open and it
// fits. Under the session lock, so that a close counts exactly the bytes
// written before it.
enum class RxPut { Taken, NoSession, NoRoom };

RxPut cli_intercom_rx_put(CliIntercom* instance, const uint8_t* payload, uint8_t length) {
    SessionLock lock(instance);
    if (!instance->session.open) {
        return RxPut::NoSession;
    }
    if (qoro_stream_buffer_spaces_available(instance->intercom_rx_stream) < length) {
        return RxPut::NoRoom;
    }
    // The only writer: the space found is still there.
    const size_t put = qoro_stream_buffer_send(instance->intercom_rx_stream, payload, length, 0);
    qoro_check(put == length);
    instance->session.written += length;
    return RxPut::Taken;
}

// While a session is open a message waits for room, so a paste is not
// lost: this thread then holds the line, and flow control the other side.
// The wait is bounded, so that the other side never sees the link stuck;
// only what still does not fit is dropped, whole. Data outside a session
// is dropped at once.
void cli_intercom_rx_data(CliIntercom* instance, const uint8_t* payload, uint8_t length) {
    if (length == 0) {
        return;
    }
    const uint32_t start = qoro_get_tick();
    const uint32_t limit = qoro_ms_to_ticks(kRoomWaitMs);
    for (;;) {
        switch (cli_intercom_rx_put(instance, payload, length)) {
            case RxPut::Taken:
                return;
            case RxPut::NoSession:
                cli_intercom_warn(instance, CliIntercomWarningIdNoSession, length);
                return;
            case RxPut::NoRoom:
                break;
        }
        const uint32_t elapsed = qoro_get_tick() - start;
        if (elapsed >= limit) {
            cli_intercom_warn(instance, CliIntercomWarningIdStreamFull, length);
            return;
        }
        (void)qoro_semaphore_acquire(instance->rx_space_freed, limit - elapsed);
    }
}

void cli_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    CliIntercom* instance = instance_of(context);
    CliIntercomMessageType type = CliIntercomMessageTypeMAX;
    uint8_t length = 0;
    if (!cli_intercom_message_check(data, data_size, &type, &length)) {
        cli_intercom_warn(instance, CliIntercomWarningIdMalformed, 1);
        return;
    }
    switch (type) {
        case CliIntercomMessageTypeSpawn:
            cli_intercom_rx_spawn(instance);
            return;
        case CliIntercomMessageTypeDisconnect:
            cli_intercom_rx_disconnect(instance);
            return;
        case CliIntercomMessageTypeData:
            cli_intercom_rx_data(instance, static_cast<const uint8_t*>(data) + 1, length);
            return;
        default:
            qoro_crash("Invalid CliIntercomMessageType");
    }
}

// In whatever thread changes the link's state, with the state locked.
void cli_intercom_link_state_callback(const void* value, void* context) {
    qoro_assert(value != nullptr);
    CliIntercom* instance = instance_of(context);
    const IntercomStatus status = *static_cast<const IntercomStatus*>(value);
    if (status > IntercomStatusUnknown && !instance->desync_reported.exchange(true)) {
        QORO_LOG_W(TAG, "Intercom lost sync, signaling death");
        qoro_event_loop_set_custom_event(instance->event_loop, CliIntercomCustomEventDesync);
    }
}

// ---- the transmit thread ("CliIntercomTx")

// One Data message of up to 63 bytes from the pipe. False when the link did
// not take all of it in time.
bool cli_intercom_tx_output(CliIntercom* instance, uint32_t timeout_ms) {
    CliIntercomMessage message;
    const size_t waiting =
        smallest(pipe_bytes_available(instance->own_pipe), CLI_INTERCOM_MESSAGE_PAYLOAD_MAX);
    const size_t length = pipe_receive(instance->own_pipe, message.payload, waiting);
    if (length == 0) {
        return true;
    }
    message.status =
        cli_intercom_construct_status(CliIntercomMessageTypeData, static_cast<uint8_t>(length));
    return intercom_tx(instance->intercom_ch, &message, length + 1, timeout_ms) == length + 1;
}

void cli_intercom_tx_flush(CliIntercom* instance) {
    const uint32_t start = qoro_get_tick();
    const uint32_t limit = qoro_ms_to_ticks(kFlushTimeoutMs);
    while (pipe_bytes_available(instance->own_pipe) > 0) {
        const uint32_t elapsed = qoro_get_tick() - start;
        if (elapsed >= limit || !cli_intercom_tx_output(instance, limit - elapsed)) {
            QORO_LOG_W(TAG, "Last output not sent in time: %u bytes dropped",
                       static_cast<unsigned>(pipe_bytes_available(instance->own_pipe)));
            return;
        }
    }
}

int32_t cli_intercom_tx_thread(void* context) {
    CliIntercom* instance = instance_of(context);
    for (;;) {
        if (instance->tx_shutdown) {
            break;
        }
        (void)qoro_semaphore_acquire(instance->tx_data_available, qoro_ms_to_ticks(kTxPollMs));
        if (instance->tx_shutdown) {
            break;
        }
        while (!instance->tx_shutdown && pipe_bytes_available(instance->own_pipe) > 0) {
            if (!cli_intercom_tx_output(instance, kDataTimeoutMs)) {
                if (instance->tx_shutdown) {
                    return 0;
                }
                QORO_LOG_E(TAG, "TX failed, disconnecting");
                instance->tx_failed = true;
                qoro_event_loop_set_custom_event(instance->event_loop,
                                                 CliIntercomCustomEventTxFailed);
                return 0;
            }
        }
    }
    if (instance->tx_flush) {
        cli_intercom_tx_flush(instance);
    }
    CliIntercomMessage message;
    const size_t size =
        cli_intercom_message_build(&message, CliIntercomMessageTypeDisconnect, nullptr, 0);
    (void)intercom_tx(instance->intercom_ch, &message, size, kDisconnectTimeoutMs);
    return 0;
}

// ---- the service thread

// The receive stream's storage keeps what passed through it. Once it is
// empty, zeros are passed through all of it (one byte more than it holds:
// every slot of the ring). Under the session lock, so no Data is written
// meanwhile; the service thread is the only reader.
void cli_intercom_wipe_rx_stream(CliIntercom* instance) {
    if (qoro_stream_buffer_bytes_available(instance->intercom_rx_stream) != 0) {
        return;  // a new session's keystrokes: wiped when it ends
    }
    const uint8_t zeros[kDrainStep] = {};
    uint8_t scratch[kDrainStep];
    for (size_t done = 0; done < kRxStreamSize + 1;) {
        const size_t step = smallest(kRxStreamSize + 1 - done, kDrainStep);
        qoro_check(qoro_stream_buffer_send(instance->intercom_rx_stream, zeros, step, 0) == step);
        qoro_check(qoro_stream_buffer_receive(instance->intercom_rx_stream, scratch, step, 0) ==
                   step);
        done += step;
    }
}

// Throws away what closed sessions left in the receive stream. Under the lock.
void cli_intercom_discard_stale(CliIntercom* instance) {
    uint8_t scratch[kDrainStep];
    bool discarded = false;
    while (static_cast<int32_t>(instance->session.closed_at - instance->rx_read) > 0) {
        const size_t step = smallest(instance->session.closed_at - instance->rx_read, kDrainStep);
        const size_t got =
            qoro_stream_buffer_receive(instance->intercom_rx_stream, scratch, step, 0);
        qoro_check(got == step);  // counted as written, and only this thread reads
        instance->rx_read += static_cast<uint32_t>(got);
        discarded = true;
    }
    cli_intercom_zero(scratch, sizeof(scratch));  // this stack lives for the whole run
    if (discarded) {
        (void)qoro_semaphore_release(instance->rx_space_freed);
    }
}

// Receive stream to pipe, for the shell's own session only.
void cli_intercom_drain(CliIntercom* instance) {
    if (instance->own_pipe == nullptr) {
        return;
    }
    uint8_t buffer[kDrainStep];
    for (;;) {
        size_t step = 0;
        {
            SessionLock lock(instance);
            cli_intercom_discard_stale(instance);
            if (!instance->session.open ||
                instance->session.generation != instance->shell_generation) {
                return;  // the shell's session has ended: it is about to go
            }
            // Counted under the lock: every one of these bytes is of this session.
            step =
                smallest(smallest(qoro_stream_buffer_bytes_available(instance->intercom_rx_stream),
                                  pipe_spaces_available(instance->own_pipe)),
                         kDrainStep);
        }
        if (step == 0) {
            return;
        }
        const size_t got =
            qoro_stream_buffer_receive(instance->intercom_rx_stream, buffer, step, 0);
        qoro_check(got == step);
        instance->rx_read += static_cast<uint32_t>(got);
        (void)qoro_semaphore_release(instance->rx_space_freed);
        (void)pipe_send(instance->own_pipe, buffer, got);  // fits: the space was counted
        cli_intercom_zero(buffer, got);                    // this stack lives for the whole run
    }
}

// Closes the other side's session from this side, unless a newer one has
// begun since the shell's.
void cli_intercom_close_session(CliIntercom* instance, bool whatever_generation) {
    SessionLock lock(instance);
    if (instance->session.open &&
        (whatever_generation || instance->session.generation == instance->shell_generation)) {
        instance->session.open = false;
        instance->session.closed_at = instance->session.written;
        // A message waiting for room finds the session closed.
        (void)qoro_semaphore_release(instance->rx_space_freed);
    }
}

void cli_intercom_on_output(PipeSide*, void* context) {
    (void)qoro_semaphore_release(instance_of(context)->tx_data_available);
}

void cli_intercom_on_pipe_space(PipeSide*, void* context) {
    cli_intercom_drain(instance_of(context));
}

// The shell has freed its end: handled outside the pipe's own callback.
void cli_intercom_on_pipe_broken(PipeSide*, void* context) {
    CliIntercom* instance = instance_of(context);
    qoro_event_loop_set_custom_event(instance->event_loop, CliIntercomCustomEventShellEnded);
}

void cli_intercom_handle_spawn(CliIntercom* instance, uint32_t generation) {
    qoro_check(instance->cli_shell == nullptr && instance->own_pipe == nullptr);
    const PipeSideBundle pipes = pipe_alloc(kPipeCapacity, 1);
    instance->own_pipe = pipes.alices_side;
    instance->shell_generation = generation;
    pipe_attach_to_event_loop(instance->own_pipe, instance->event_loop);
    pipe_set_callback_context(instance->own_pipe, instance);
    pipe_set_data_arrived_callback(instance->own_pipe, cli_intercom_on_output,
                                   QoroEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(instance->own_pipe, cli_intercom_on_pipe_space,
                                  QoroEventLoopEventFlagEdge);
    pipe_set_broken_callback(instance->own_pipe, cli_intercom_on_pipe_broken,
                             QoroEventLoopEventFlagEdge);
    instance->tx_shutdown = false;
    instance->tx_flush = false;
    instance->tx_failed = false;
    instance->tx_thread =
        qoro_thread_alloc_ex(kTxThreadName, kTxStackSize, cli_intercom_tx_thread, instance);
    qoro_thread_start(instance->tx_thread);
    cli_intercom_drain(instance);
    (void)qoro_semaphore_release(instance->tx_data_available);

    instance->cli_shell =
        cli_shell_alloc(cli_main_motd, nullptr, pipes.bobs_side, instance->registry);
    cli_shell_free_pipe_on_exit(instance->cli_shell);
    cli_shell_set_prompt(instance->cli_shell, kPrompt);
    cli_shell_start(instance->cli_shell);
}

// `flush`: the shell ended by itself; its last output goes out before Disconnect.
void cli_intercom_handle_disconnect(CliIntercom* instance, bool flush) {
    if (instance->tx_thread != nullptr) {
        instance->tx_flush = flush;
        instance->tx_shutdown = true;
        (void)qoro_semaphore_release(instance->tx_data_available);
        qoro_thread_join(instance->tx_thread);
        qoro_thread_free(instance->tx_thread);
        instance->tx_thread = nullptr;
    }
    if (instance->own_pipe != nullptr) {
        pipe_detach_from_event_loop(instance->own_pipe);
        pipe_free(instance->own_pipe);  // the shell's end is broken now
        instance->own_pipe = nullptr;
    }
    {
        SessionLock lock(instance);
        cli_intercom_discard_stale(instance);
        cli_intercom_wipe_rx_stream(instance);
    }
    if (instance->cli_shell != nullptr) {
        cli_shell_join(instance->cli_shell);
        cli_shell_free(instance->cli_shell);
        instance->cli_shell = nullptr;
    }
}

// Brings the shell in line with the other side's session.
void cli_intercom_reconcile(CliIntercom* instance) {
    bool open = false;
    uint32_t generation = 0;
    {
        SessionLock lock(instance);
        open = instance->session.open;
        generation = instance->session.generation;
    }
    if (instance->own_pipe != nullptr && (!open || generation != instance->shell_generation)) {
        cli_intercom_handle_disconnect(instance, false);
    }
    if (instance->own_pipe == nullptr && open) {
        cli_intercom_handle_spawn(instance, generation);
    }
}

void cli_intercom_on_event(QoroEventLoopObject*, void* context) {
    CliIntercom* instance = instance_of(context);
    CliIntercomInternalEvent event = {};
    if (qoro_message_queue_get(instance->msg_queue, &event, 0) != QoroStatusOk) {
        return;
    }
    switch (event.type) {
        case CliIntercomInternalEventTypeProtocolSpawn:
            QORO_LOG_D(TAG, "ProtocolSpawn");
            break;
        case CliIntercomInternalEventTypeProtocolDisconnect:
            QORO_LOG_D(TAG, "ProtocolDisconnect");
            break;
        default:
            qoro_crash("Invalid CliIntercomInternalEventType");
    }
    cli_intercom_reconcile(instance);
}

void cli_intercom_on_rx_stream(QoroEventLoopObject*, void* context) {
    cli_intercom_drain(instance_of(context));
}

void cli_intercom_on_custom_events(uint32_t events, void* context) {
    CliIntercom* instance = instance_of(context);
    if ((events & CliIntercomCustomEventDesync) != 0) {
        cli_intercom_close_session(instance, true);
        cli_intercom_handle_disconnect(instance, false);
    }
    // A failure of a transmit thread that has already been joined is old news.
    if ((events & CliIntercomCustomEventTxFailed) != 0 && instance->tx_thread != nullptr &&
        instance->tx_failed) {
        cli_intercom_close_session(instance, false);
        cli_intercom_handle_disconnect(instance, false);
    }
    if ((events & CliIntercomCustomEventShellEnded) != 0 && instance->own_pipe != nullptr &&
        pipe_state(instance->own_pipe) == PipeStateBroken) {
        cli_intercom_close_session(instance, false);
        cli_intercom_handle_disconnect(instance, true);
    }
    if ((events & CliIntercomCustomEventResync) != 0) {
        cli_intercom_reconcile(instance);
    }
    if ((events & CliIntercomCustomEventWarningsHeld) != 0) {
        cli_intercom_flush_warnings(instance);
    }
}

CliIntercom* cli_intercom_alloc(void) {
    // Zero-filled by the heap: no shell, no session, nothing counted.
    auto* instance = static_cast<CliIntercom*>(malloc(sizeof(CliIntercom)));
    instance->tx_shutdown = false;
    instance->tx_flush = false;
    instance->tx_failed = false;
    instance->desync_reported = false;
    instance->registry = static_cast<CliRegistry*>(qoro_record_open(RECORD_CLI));
    auto* intercom = static_cast<Intercom*>(qoro_record_open("intercom"));

    instance->event_loop = qoro_event_loop_alloc();
    instance->msg_queue =
        qoro_message_queue_alloc(kEventQueueLength, sizeof(CliIntercomInternalEvent));
    qoro_event_loop_subscribe_message_queue(instance->event_loop, instance->msg_queue,
                                            QoroEventLoopEventIn, cli_intercom_on_event, instance);
    instance->intercom_rx_stream = qoro_stream_buffer_alloc(kRxStreamSize, 1);
    qoro_event_loop_subscribe_stream_buffer(
        instance->event_loop, instance->intercom_rx_stream,
        static_cast<QoroEventLoopEvent>(QoroEventLoopEventIn | QoroEventLoopEventFlagEdge),
        cli_intercom_on_rx_stream, instance);
    instance->tx_data_available = qoro_semaphore_alloc(1, 0);
    instance->rx_space_freed = qoro_semaphore_alloc(1, 0);
    instance->session_lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    instance->warning_lock = qoro_mutex_alloc(QoroMutexTypeNormal);
    instance->warning_timer = qoro_event_loop_timer_alloc(
        instance->event_loop, cli_intercom_on_warning_timer, QoroEventLoopTimerTypeOnce, instance);
    for (size_t i = 0; i < CliIntercomWarningIdCount; ++i) {
        instance->warnings[i].format = kWarningFormats[i];
    }
    qoro_event_loop_set_custom_event_callback(instance->event_loop, cli_intercom_on_custom_events,
                                              instance);

    // The callback may run as soon as the channel is open: all it uses exists.
    instance->intercom_ch =
        intercom_channel_open(intercom, IntercomChannelIdCli, cli_intercom_rx_callback, instance);
    qoro_state_subscribe(intercom_get_state(intercom), cli_intercom_link_state_callback, instance);
    qoro_record_create(RECORD_CLI_INTERCOM, instance);
    return instance;
}

}  // namespace

extern "C" {

int32_t cli_intercom_srv(void*) {
    CliIntercom* instance = cli_intercom_alloc();
    qoro_event_loop_run(instance->event_loop);
    return 0;
}

}  // extern "C"
