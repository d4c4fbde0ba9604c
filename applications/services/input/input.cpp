// The input service: the pin scan, the debounce, the encoder's deltas, the
// absolute state, publication on "input_events" and the send path on
// channel 0.
#include "input.h"

#include <stdlib.h>

#include "intercom.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_pubsub.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_state.h"
#include "qoro_hal_gpio.h"
#include "qoro_hal_qei.h"
#include "qoro_hal_resources.h"

#define TAG "Input"

namespace {

constexpr uint32_t kQueueLength = 32;
constexpr uint32_t kDebouncePeriodMs = 2;
// Ten more pressed than released samples accept a press: 20 ms of contact.
constexpr uint16_t kDebounceCount = 10;
constexpr uint32_t kSendTimeoutMs = 100;

// Custom event bits of the service's loop.
enum : uint32_t {
    InputEventFlagActivity = 1, /* a key interrupt occurred */
    InputEventFlagLink = 2,     /* the link's status changed */
};

}  // namespace

typedef struct {
    const InputPin* pin; /* its row of the input pin table */
    uint16_t debounce_count;
    bool level; /* true: pressed; the level last reported */
} InputKeyState;

struct Input {
    QoroPubSub* event_pubsub;
    QoroEventLoop* event_loop;
    QoroMessageQueue* input_queue;
    QoroEventLoopTimer* debounce_timer;
    InputKeyState* key_states;
    QoroState* absolute_state;
    IntercomChannel* intercom_ch; /* opened once the link is up */
    uint8_t intercom_status;      /* IntercomStatus; atomic, written by the link's threads */
    Intercom* intercom;
    /* Events published while the link was still starting, sent once it is up. */
    InputCommonEvent unsent[kQueueLength];
    uint32_t unsent_count;
    /* Events lost to a full queue (or a full unsent list); atomic, the
     * encoder's interrupt counts here too. */
    uint32_t dropped;
};

namespace {

IntercomStatus link_status(const Input* input) {
    return static_cast<IntercomStatus>(__atomic_load_n(&input->intercom_status, __ATOMIC_SEQ_CST));
}

void count_dropped(Input* input) {
    __atomic_fetch_add(&input->dropped, 1u, __ATOMIC_SEQ_CST);
}

// Never waits: a full queue loses the newest event (the interrupt and the
// debounce must not block, and the service must not stop).
void input_queue_event(Input* input, const InputCommonEvent* event) {
    if (qoro_message_queue_put(input->input_queue, event, 0) != QoroStatusOk) {
        count_dropped(input);
    }
}

void input_send(Input* input, const InputPin* pin, InputAction action) {
    InputCommonEvent event = {};
    if (pin->device == InputDeviceSwitch) {
        // A switch always stands somewhere: only arriving at a position is news.
        if (action == InputActionRelease) {
            return;
        }
        auto* state = static_cast<InputAbsoluteState*>(qoro_state_acquire(input->absolute_state));
        state->switch_position = pin->switch_position;
        qoro_state_release(input->absolute_state);
        event.device = InputDeviceSwitch;
        event.switch_position = pin->switch_position;
    } else {
        qoro_check(pin->device == InputDeviceButton);
        const uint8_t mask = static_cast<uint8_t>(1u << pin->button);
        auto* state = static_cast<InputAbsoluteState*>(qoro_state_acquire(input->absolute_state));
        if (action == InputActionPress) {
            state->buttons = static_cast<uint8_t>(state->buttons | mask);
        } else {
            state->buttons = static_cast<uint8_t>(state->buttons & ~mask);
        }
        qoro_state_release(input->absolute_state);
        event.device = InputDeviceButton;
        event.button = pin->button;
        event.action = action;
    }
    input_queue_event(input, &event);
}

// The link's failure is final: the status is looked at again before every
// attempt, or a send begun just before a failure would be retried for ever
// and the service would stop debouncing and publishing.
void input_transmit(Input* input, const InputCommonEvent* event) {
    while (link_status(input) == IntercomStatusOk) {
        if (intercom_tx(input->intercom_ch, event, sizeof(*event), kSendTimeoutMs) ==
            sizeof(*event)) {
            return;
        }
    }
}

void input_forward(Input* input, const InputCommonEvent* event) {
    const IntercomStatus status = link_status(input);
    if (status == IntercomStatusOk && input->intercom_ch != nullptr) {
        input_transmit(input, event);
    } else if (status == IntercomStatusOk || status == IntercomStatusUnknown) {
        // The link is starting (or up, and the channel opens in this loop's
        // next custom event): keep the event for then, in order.
        if (input->unsent_count < kQueueLength) {
            input->unsent[input->unsent_count++] = *event;
        } else {
            count_dropped(input);
        }
    }
    // A failed link: published, never sent.
}

void input_report_dropped(Input* input) {
    const uint32_t dropped = __atomic_exchange_n(&input->dropped, 0u, __ATOMIC_SEQ_CST);
    if (dropped != 0) {
        QORO_LOG_W(TAG, "Input queue full: %lu events dropped",
                   static_cast<unsigned long>(dropped));
    }
}

void input_queue_drain(QoroEventLoopObject* object, void* context) {
    qoro_check(context != nullptr);
    auto* input = static_cast<Input*>(context);
    InputCommonEvent event;
    qoro_check(qoro_message_queue_get(static_cast<QoroMessageQueue*>(object), &event, 0) ==
               QoroStatusOk);
    input_report_dropped(input);
    qoro_pubsub_publish(input->event_pubsub, &event);
    input_forward(input, &event);
}

void input_debounce_pass(void* context) {
    qoro_check(context != nullptr);
    auto* input = static_cast<Input*>(context);
    bool changing = false;
    for (uint32_t i = 0; i < input_pins_count; ++i) {
        InputKeyState* key = &input->key_states[i];
        const bool pressed = !qoro_hal_gpio_read(key->pin->gpio);
        if (pressed && key->debounce_count < kDebounceCount) {
            ++key->debounce_count;
            changing = true;
            continue;
        }
        if (!pressed && key->debounce_count > 0) {
            --key->debounce_count;
            changing = true;
            continue;
        }
        // Stable; a change waits while a pin earlier in the table still counts.
        if (changing || pressed == key->level) {
            continue;
        }
        key->level = pressed;
        input_send(input, key->pin, pressed ? InputActionPress : InputActionRelease);
    }
    if (!changing) {
        qoro_event_loop_timer_stop(input->debounce_timer);
    }
}

void input_link_up(Input* input) {
    input->intercom_ch =
        intercom_channel_open(input->intercom, IntercomChannelIdInput, nullptr, nullptr);
    // What is held since power-up is reported again, now that the other side listens.
    for (uint32_t i = 0; i < input_pins_count; ++i) {
        if (input->key_states[i].level) {
            input_send(input, input->key_states[i].pin, InputActionPress);
        }
    }
    for (uint32_t i = 0; i < input->unsent_count; ++i) {
        input_transmit(input, &input->unsent[i]);
    }
    input->unsent_count = 0;
}

void input_custom_event(uint32_t events, void* context) {
    qoro_check(context != nullptr);
    auto* input = static_cast<Input*>(context);
    if ((events & InputEventFlagActivity) != 0 &&
        !qoro_event_loop_timer_is_running(input->debounce_timer)) {
        qoro_event_loop_timer_start(input->debounce_timer, kDebouncePeriodMs);
    }
    if ((events & InputEventFlagLink) != 0) {
        const IntercomStatus status = link_status(input);
        if (status == IntercomStatusOk && input->intercom_ch == nullptr) {
            input_link_up(input);
        } else if (status != IntercomStatusOk && status != IntercomStatusUnknown) {
            input->unsent_count = 0;
        }
    }
}

// In the thread that changed the link's status, with the state locked.
void input_link_state_callback(const void* value, void* context) {
    qoro_check(context != nullptr && value != nullptr);
    auto* input = static_cast<Input*>(context);
    __atomic_store_n(&input->intercom_status, *static_cast<const uint8_t*>(value),
                     __ATOMIC_SEQ_CST);
    qoro_event_loop_set_custom_event(input->event_loop, InputEventFlagLink);
}

// Interrupt context: only wakes the loop.
void input_pin_interrupt(void* context) {
    auto* input = static_cast<Input*>(context);
    qoro_event_loop_set_custom_event(input->event_loop, InputEventFlagActivity);
}

// Interrupt context.
void input_encoder_delta(int16_t delta, void* context) {
    auto* input = static_cast<Input*>(context);
    InputCommonEvent event = {};
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    input_queue_event(input, &event);
}

}  // namespace

extern "C" {

InputAbsoluteState input_get_absolute_state(Input* instance) {
    qoro_check(instance != nullptr);
    InputAbsoluteState state;
    qoro_state_get(instance->absolute_state, &state);
    return state;
}

int32_t input_srv(void*) {
    auto* input = static_cast<Input*>(malloc(sizeof(Input)));
    input->event_pubsub = qoro_pubsub_alloc();
    input->input_queue = qoro_message_queue_alloc(kQueueLength, sizeof(InputCommonEvent));
    input->event_loop = qoro_event_loop_alloc();
    input->debounce_timer = qoro_event_loop_timer_alloc(input->event_loop, input_debounce_pass,
                                                        QoroEventLoopTimerTypePeriodic, input);
    input->key_states =
        static_cast<InputKeyState*>(malloc(sizeof(InputKeyState) * input_pins_count));
    input->absolute_state = qoro_state_alloc(sizeof(InputAbsoluteState));
    input->intercom_status = IntercomStatusUnknown;

    for (uint32_t i = 0; i < input_pins_count; ++i) {
        InputKeyState* key = &input->key_states[i];
        key->pin = &input_pins[i];
        key->level = !qoro_hal_gpio_read(key->pin->gpio);
        if (key->level) {
            // Counted as settled, so that letting go is debounced like any release.
            key->debounce_count = kDebounceCount;
            input_send(input, key->pin, InputActionPress);
        }
        qoro_hal_gpio_add_int_callback(key->pin->gpio, key->pin->cond, input_pin_interrupt, input);
    }
    // Only now: whoever opens "input" sees what the scan found.
    qoro_record_create("input", input);
    qoro_record_create("input_events", input->event_pubsub);

    input->intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    qoro_state_subscribe(intercom_get_state(input->intercom), input_link_state_callback, input);

    qoro_event_loop_set_custom_event_callback(input->event_loop, input_custom_event, input);
    qoro_event_loop_subscribe_message_queue(input->event_loop, input->input_queue,
                                            QoroEventLoopEventIn, input_queue_drain, input);
    qoro_hal_qei_init();
    qoro_hal_qei_set_delta_pos_callback(input_encoder_delta, input);

    qoro_event_loop_run(input->event_loop);
    return 0;
}

}  // extern "C"
