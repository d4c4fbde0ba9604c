// The start-up firmware-update hook: its state machine on the hook thread,
// woken by thread flags from the input events and the link's state.
#include "startup_dfu_hook.h"

#include "input.h"
#include "intercom.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_pubsub.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_state.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_resources.h"
#include "status_lights.h"

namespace {

// Shows a light warning on the calling thread while the boot button is held at start-up. The two
// callbacks can run in other threads and do no more than raise flags on the hook's thread, which
// the state loop waits for; what they get from the hook is its thread id, passed as context. The
// entry function subscribes both, then reads the buttons and enters the loop if the button is
// down. The subscriptions are undone once the loop returns.
constexpr uint32_t kWarnTimeoutMs = 3000;
constexpr Color kOrange = {0, 165, 255, 255};
constexpr Color kRed = {0, 0, 255, 255};
constexpr Color kOff = {0, 0, 0, 255};

// Thread flags of the hook thread.
enum : uint32_t {
    StartupDfuHookFlagButtonRelease = 1,
    StartupDfuHookFlagIntercomSync = 2,
    // Both bits together, 1 | 2. A new flag needs a bit of its own and a place in this mask to end
    // the warning.
    StartupDfuHookFlagAny = 3,
};

typedef enum : uint8_t {
    StartupDfuHookStateDfuWarn = 0,
    StartupDfuHookStateDfuEnter = 1,
    StartupDfuHookStateAbort = 2,
    StartupDfuHookStateExit = 3,
} StartupDfuHookState;

struct StartupDfuHook {
    Input* input;
    Intercom* intercom;
    StatusLights* status_lights;
    QoroPubSub* input_events;
    QoroPubSubSubscription* input_events_subscription;
    QoroStateSub* intercom_state_subscription;
};

// In the input service's thread.
void startup_dfu_hook_input_event(const void* message, void* context) {
    const auto* event = static_cast<const InputCommonEvent*>(message);
    if (event->device == InputDeviceButton && event->button == dfu_boot_button &&
        event->action == InputActionRelease) {
        qoro_thread_flags_set(static_cast<QoroThreadId>(context), StartupDfuHookFlagButtonRelease);
    }
}

// In the thread that changed the link's status (and once at subscription).
void startup_dfu_hook_intercom_state(const void* value, void* context) {
    // Other statuses raise nothing, so a link failure does not cut the warning short.
    if (*static_cast<const uint8_t*>(value) == IntercomStatusOk) {
        qoro_thread_flags_set(static_cast<QoroThreadId>(context), StartupDfuHookFlagIntercomSync);
    }
}

void startup_dfu_hook_run(StartupDfuHook* hook) {
    StartupDfuHookState state = StartupDfuHookStateDfuWarn;
    for (;;) {
        switch (state) {
            case StartupDfuHookStateDfuWarn: {
                status_lights_run_preset(hook->status_lights, StatusLightsPresetBlink, kOrange);
                const uint32_t flags =
                    qoro_thread_flags_wait(StartupDfuHookFlagAny, QoroFlagWaitAny, kWarnTimeoutMs);
                // An error result is taken as the time-out: 3000 ms without a flag leads to red,
                // while either flag leads to Abort.
                state = (flags & QoroFlagError) != 0 ? StartupDfuHookStateDfuEnter
                                                     : StartupDfuHookStateAbort;
                break;
            }
            case StartupDfuHookStateDfuEnter: {
                status_lights_run_preset(hook->status_lights, StatusLightsPresetStaticColor, kRed);
                // Letting go of the button no longer matters, as the mask holds the link flag
                // alone. With no time limit, the calling thread stays here for as long as the link
                // is down.
                const uint32_t flags = qoro_thread_flags_wait(StartupDfuHookFlagIntercomSync,
                                                              QoroFlagWaitAny, QoroWaitForever);
                qoro_check((flags & QoroFlagError) == 0);
                state = StartupDfuHookStateAbort;
                break;
            }
            case StartupDfuHookStateAbort:
                // The light service has no animation behind Off, so the colour passed here is
                // ignored.
                status_lights_run_preset(hook->status_lights, StatusLightsPresetOff, kOff);
                state = StartupDfuHookStateExit;
                break;
            case StartupDfuHookStateExit:
                return;
            default:
                qoro_crash("Invalid StartupDfuHookState value");
        }
    }
}

}  // namespace

extern "C" void startup_dfu_hook_on_system_start(void) {
    StartupDfuHook hook = {};
    hook.input = static_cast<Input*>(qoro_record_open("input"));
    hook.intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    hook.status_lights = static_cast<StatusLights*>(qoro_record_open("status_lights"));
    hook.input_events = static_cast<QoroPubSub*>(qoro_record_open("input_events"));
    QoroThreadId self = qoro_thread_get_current_id();
    // Subscribed before the buttons are read below, so a release in between still raises its flag.
    // The other way round it would be lost and the warning could run its full 3000 ms.
    hook.input_events_subscription =
        qoro_pubsub_subscribe(hook.input_events, startup_dfu_hook_input_event, self);
    hook.intercom_state_subscription = qoro_state_subscribe(intercom_get_state(hook.intercom),
                                                            startup_dfu_hook_intercom_state, self);

    if ((input_get_absolute_state(hook.input).buttons & dfu_boot_button_mask) != 0) {
        startup_dfu_hook_run(&hook);
    }

    qoro_pubsub_unsubscribe(hook.input_events, hook.input_events_subscription);
    qoro_state_unsubscribe(hook.intercom_state_subscription);
    qoro_record_close("input");
    qoro_record_close("input_events");
    qoro_record_close("intercom");
    qoro_record_close("status_lights");
}
