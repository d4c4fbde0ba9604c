// The status lights service: the command queue, the running preset and its
// step timer, the output through the gamma curve, and channel 3.
#include "status_lights.h"

#include <math.h>
#include <stdlib.h>

#include "intercom.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_state.h"
#include "qoro_hal_pwm.h"
#include "status_lights_presets.h"

// Drives the RGB light from one event loop thread. The loop takes commands from the queue, steps
// the running preset from a periodic timer and reacts to link events; other threads reach it by
// queuing a command or raising an event bit, so the preset state, colour and brightness need no
// lock. A RunPreset command replaces the running preset, allocates the new one's state and shows
// its first step. Each step asks the preset for a colour, scales it and writes it to the PWM.
#define TAG "StatusLights"

namespace {

// With this many commands waiting, senders block until the loop takes one.
constexpr uint32_t kCommandQueueLength = 8;

// Custom event bits of the service's loop.
enum : uint32_t {
    StatusLightsEventSyncDone = 1,      /* the link became Ok */
    StatusLightsEventIntercomError = 2, /* the link failed */
};

}  // namespace

struct StatusLights {
    QoroEventLoop* event_loop;
    QoroMessageQueue* command_queue;
    QoroEventLoopTimer* timer;
    Intercom* intercom;
    StatusLightsGenericPreset* preset_instance; /* null when no preset runs */
    const StatusLightsPresetBase* preset_api;   /* stays set after a preset ran out */
    // The last step's colour before scaling, kept so that a brightness change can show it again
    // without stepping the preset.
    Color active_color;
    float brightness;
    // Counts steps, not on-off cycles, and only for presets with a limit.
    uint32_t repeat_counter;
    IntercomChannel* intercom_ch; /* channel 3, opened once the link is up */
};

namespace {

void status_lights_set_output(const Color* color, float brightness) {
    const uint16_t red = status_lights_scale_component(color->r, brightness);
    const uint16_t green = status_lights_scale_component(color->g, brightness);
    const uint16_t blue = status_lights_scale_component(color->b, brightness);
    qoro_hal_pwm_set_rgb(red, green, blue);
}

// Must run while preset_api is still the one that allocated the instance, since its free is used.
// The PWM is left as it is, for the caller to stop or reuse.
void status_lights_end_preset(StatusLights* lights) {
    lights->preset_api->free(lights->preset_instance);
    lights->preset_instance = nullptr;
    qoro_event_loop_timer_stop(lights->timer);
}

void status_lights_step(void* context) {
    qoro_check(context != nullptr);
    auto* lights = static_cast<StatusLights*>(context);
    const StatusLightsPresetBase* preset = lights->preset_api;
    qoro_check(preset != nullptr && lights->preset_instance != nullptr);
    Color color = {0, 0, 0, 0};
    preset->run(lights->preset_instance, &color);
    lights->active_color = color;
    status_lights_set_output(&color, preset->override_brightness ? 1.0f : lights->brightness);
    // A count of 0 runs without end. With 6 steps at 500 ms, the first comes at once and the sixth
    // at 2500 ms, where the counter reaches 6 and the light goes off straight away.
    if (preset->repeat_count != 0 && ++lights->repeat_counter >= preset->repeat_count) {
        status_lights_end_preset(lights);
        qoro_hal_pwm_stop();
    }
}

void status_lights_handle_run_preset(StatusLights* lights, const StatusLightsCommand* command) {
    const StatusLightsPreset preset = command->run_preset.preset;
    qoro_check(preset < StatusLightsPresetsCount);
    // The old preset goes first, before preset_api is overwritten; asking for the same preset
    // again restarts it from its first step.
    if (lights->preset_instance != nullptr) {
        status_lights_end_preset(lights);
    }
    lights->preset_api = status_lights_preset_list[preset];
    // Off is the null entry. Leaving preset_api null also keeps a later brightness change from
    // writing to the PWM.
    if (lights->preset_api == nullptr) {
        qoro_hal_pwm_stop();
        return;
    }
    qoro_check(lights->preset_api->period_ms != 0);
    qoro_hal_pwm_start();
    lights->preset_instance = lights->preset_api->alloc(&command->run_preset.color);
    lights->repeat_counter = 0;
    qoro_event_loop_timer_start(lights->timer, lights->preset_api->period_ms);
    // The first step is shown now; the timer alone would leave a static colour unlit for its first
    // 1000 ms.
    status_lights_step(lights);
}

void status_lights_handle_set_brightness(StatusLights* lights, const StatusLightsCommand* command) {
    const uint8_t percent = command->set_brightness.brightness;
    qoro_check(percent <= STATUS_LIGHTS_BRIGHTNESS_MAX);
    lights->brightness = static_cast<float>(percent) * 0.01f;
    // Shown at once, even for a preset that overrides brightness, until its next step.
    if (lights->preset_api != nullptr) {
        status_lights_set_output(&lights->active_color, lights->brightness);
    }
}

using StatusLightsCommandHandler = void (*)(StatusLights*, const StatusLightsCommand*);

// Indexed by command id, so the order must follow StatusLightsCommandId.
constexpr StatusLightsCommandHandler command_handlers[StatusLightsCommandIdMax] = {
    status_lights_handle_run_preset,
    status_lights_handle_set_brightness,
};

void status_lights_queue_drain(QoroEventLoopObject* object, void* context) {
    qoro_check(context != nullptr);
    auto* lights = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    // Takes one command per call without waiting; finding the queue empty here is fatal.
    qoro_check(qoro_message_queue_get(static_cast<QoroMessageQueue*>(object), &command, 0) ==
               QoroStatusOk);
    // Only checked commands are queued.
    qoro_check(command.id < StatusLightsCommandIdMax);
    command_handlers[command.id](lights, &command);
}

// In "IntercomRxSrv": the message comes from the other side, so it is
// checked before anything acts on it.
void status_lights_rx_callback(const void* data, size_t size, void* context) {
    qoro_check(context != nullptr);
    auto* lights = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data is reported as a size error, so that case must not read the bytes. In the later
    // cases the size is known to be 6.
    switch (status_lights_command_parse(data, size, &command)) {
        case StatusLightsCommandCheckOk:
            // A full queue holds up the link's receive thread until the service takes one.
            qoro_check(qoro_message_queue_put(lights->command_queue, &command, QoroWaitForever) ==
                       QoroStatusOk);
            return;
        case StatusLightsCommandCheckSize:
            QORO_LOG_W(TAG, "Dropped command of %u bytes", static_cast<unsigned>(size));
            return;
        case StatusLightsCommandCheckId:
            QORO_LOG_W(TAG, "Dropped command with id %u", static_cast<unsigned>(bytes[0]));
            return;
        case StatusLightsCommandCheckPreset:
            QORO_LOG_W(TAG, "Dropped command with preset %u", static_cast<unsigned>(bytes[1]));
            return;
        case StatusLightsCommandCheckBrightness:
            QORO_LOG_W(TAG, "Dropped command with brightness %u", static_cast<unsigned>(bytes[1]));
            return;
    }
    qoro_crash();
}

void status_lights_custom_event(uint32_t events, void* context) {
    qoro_check(context != nullptr);
    auto* lights = static_cast<StatusLights*>(context);
    // When the link comes back, the channel already open is kept.
    if ((events & StatusLightsEventSyncDone) != 0 && lights->intercom_ch == nullptr) {
        lights->intercom_ch = intercom_channel_open(lights->intercom, IntercomChannelIdStatusLights,
                                                    status_lights_rx_callback, lights);
    }
    if ((events & StatusLightsEventIntercomError) != 0) {
        if (lights->preset_instance != nullptr) {
            status_lights_end_preset(lights);
        }
        // The stopped preset does not resume when the link recovers; it must be requested again. A
        // new preset can still start while the link is down.
        lights->preset_api = nullptr;
        qoro_hal_pwm_stop();
    }
}

// In the thread that changed the link's status: only raises events.
void status_lights_link_state_callback(const void* value, void* context) {
    qoro_check(context != nullptr && value != nullptr);
    auto* lights = static_cast<StatusLights*>(context);
    switch (*static_cast<const uint8_t*>(value)) {
        case IntercomStatusOk:
            qoro_event_loop_set_custom_event(lights->event_loop, StatusLightsEventSyncDone);
            break;
        case IntercomStatusErrorSync:
        case IntercomStatusErrorFraming:
        case IntercomStatusErrorTimeout:
            qoro_event_loop_set_custom_event(lights->event_loop, StatusLightsEventIntercomError);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" {

uint16_t status_lights_scale_component(uint8_t component, float brightness) {
    if (component == 0) {
        return 0;
    }
    const float x = brightness < 0.0f ? 0.0f : (brightness > 1.0f ? 1.0f : brightness);
    // 257 stretches 255 to 65535. At full brightness 165 gives 42405, and with the 4 and the
    // rounding half added, 42409; 255 gives 65539.5, which the limit below brings back into 16
    // bits.
    float v = static_cast<float>(component) * (powf(x, 1.85f) * 257.0f);
    v = v + 4.0f;
    v = v + 0.5f;
    if (v > 65535.0f) {
        v = 65535.0f;
    }
    return static_cast<uint16_t>(v);
}

void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    qoro_check(instance != nullptr);
    qoro_check(preset < StatusLightsPresetsCount);
    const StatusLightsCommand command = status_lights_command_run_preset(preset, color);
    // Not for the service's own thread: with the queue full it would wait for itself.
    qoro_check(qoro_message_queue_put(instance->command_queue, &command, QoroWaitForever) ==
               QoroStatusOk);
}

int32_t status_lights_srv(void*) {
    auto* lights = static_cast<StatusLights*>(malloc(sizeof(StatusLights)));
    lights->active_color = {0, 0, 0, 0};
    lights->brightness = 1.0f;
    lights->event_loop = qoro_event_loop_alloc();
    qoro_event_loop_set_custom_event_callback(lights->event_loop, status_lights_custom_event,
                                              lights);
    lights->command_queue =
        qoro_message_queue_alloc(kCommandQueueLength, sizeof(StatusLightsCommand));
    qoro_event_loop_subscribe_message_queue(lights->event_loop, lights->command_queue,
                                            QoroEventLoopEventIn, status_lights_queue_drain,
                                            lights);
    lights->timer = qoro_event_loop_timer_alloc(lights->event_loop, status_lights_step,
                                                QoroEventLoopTimerTypePeriodic, lights);
    lights->intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    // The callback also runs once at subscription and uses the event loop, which must exist by
    // now.
    qoro_state_subscribe(intercom_get_state(lights->intercom), status_lights_link_state_callback,
                         lights);
    // Published last, so that whoever opens the record finds the queue ready.
    qoro_record_create("status_lights", lights);
    qoro_event_loop_run(lights->event_loop);
    return 0;
}

}  // extern "C"
