// The stack's generic part of a platform manager: start-up order, the
// application's event handlers, dispatch of work and lambdas, shutdown.
#pragma once

#include "inet/UDPEndPointManager.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/CHIPDeviceEvent.h"
#include "platform/ConfigurationManager.h"
#include "platform/ConnectivityManager.h"
#include "platform/PlatformManager.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// Brings the stack's layers up and down in a fixed order and routes events to their receivers.
// Work enters through _ScheduleWork, which wraps it in an event for the implementing class's
// _PostEvent; _DispatchEvent later unwraps and runs it. Events that are neither work, lambdas nor
// no-ops go on to the application's handlers, kept in a linked list that _AddEventHandler and
// _RemoveEventHandler edit. The list has no lock here, so changes and dispatch must not overlap
// between threads.
template <class ImplClass>
class GenericPlatformManagerImpl {
protected:
    // One registration. The list owns its nodes: they are allocated in _AddEventHandler and freed
    // in _RemoveEventHandler.
    struct AppEventHandler {
        AppEventHandler* Next;
        PlatformManager::EventHandlerFunct Handler;
        intptr_t Arg;
    };

    // Newest registration first; null when there is none.
    AppEventHandler* mAppEventHandlerList = nullptr;
    bool mMsgLayerWasActive = false;

    // Starts the layers one after another and stops at the first failure, returning its error.
    // Layers already started are not shut down again here.
    CHIP_ERROR _InitChipStack() {
        // Error texts come from one table; there is no formatter to register.
        // The PAL draws every random byte from the hardware generator, so no
        // entropy pool needs seeding either.
        CHIP_ERROR err = SystemLayer().Init();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "SystemLayer initialization failed: %s", ErrorStr(err));
            return err;
        }
        err = ConfigurationMgr().Init();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Configuration Manager initialization failed: %s",
                         ErrorStr(err));
            return err;
        }
        // The end points are given the system layer, so that layer has to be initialised before
        // this step.
        err = UDPEndPointManager()->Init(SystemLayer());
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "UDP initialization failed: %s", ErrorStr(err));
            return err;
        }
        err = ConnectivityMgr().Init();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Connectivity Manager initialization failed: %s",
                         ErrorStr(err));
        }
        // Success and a connectivity failure both leave through this return; the failure has only
        // been logged.
        return err;
    }

    void _Shutdown() {
        ChipLogProgress(DeviceLayer, "Inet Layer shutdown");
        // Reverse of the start-up order: the end points hold on to the system layer, so they go
        // first.
        UDPEndPointManager()->Shutdown();
        ChipLogProgress(DeviceLayer, "System Layer shutdown");
        SystemLayer().Shutdown();
    }

    CHIP_ERROR _AddEventHandler(PlatformManager::EventHandlerFunct handler, intptr_t arg) {
        for (AppEventHandler* h = mAppEventHandlerList; h != nullptr; h = h->Next) {
            // Handler and argument together identify a registration. Adding the same pair again
            // succeeds without a second entry, while the same handler with another argument gets
            // its own.
            if (h->Handler == handler && h->Arg == arg) {
                return CHIP_NO_ERROR;
            }
        }
        auto* added = static_cast<AppEventHandler*>(Platform::MemoryAlloc(sizeof(AppEventHandler)));
        added->Next = mAppEventHandlerList;
        added->Handler = handler;
        added->Arg = arg;
        mAppEventHandlerList = added;
        return CHIP_NO_ERROR;
    }

    void _RemoveEventHandler(PlatformManager::EventHandlerFunct handler, intptr_t arg) {
        // Pointing at the link rather than the node lets the head be removed like any other entry.
        // With A, B, C and B to go, link is A's Next, which is then set to C.
        AppEventHandler** link = &mAppEventHandlerList;
        while (*link != nullptr) {
            AppEventHandler* h = *link;
            if (h->Handler == handler && h->Arg == arg) {
                *link = h->Next;
                // After a removal link stays put, because it already leads to the following node.
                Platform::MemoryFree(h);
            } else {
                link = &h->Next;
            }
        }
    }

    CHIP_ERROR _ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kCallWorkFunction;
        event.CallWorkFunction.WorkFunct = workFunct;
        event.CallWorkFunction.Arg = arg;
        // The event is a local, so its address is valid only until _PostEvent returns. A failure
        // to post reaches the caller.
        return Impl()->_PostEvent(&event);
    }

    void _DispatchEvent(const ChipDeviceEvent* event) {
        switch (event->Type) {
        case DeviceEventType::kNoOp:
            break;
        case DeviceEventType::kCallWorkFunction:
            event->CallWorkFunction.WorkFunct(event->CallWorkFunction.Arg);
            break;
        case DeviceEventType::kChipLambdaEvent:
            event->LambdaEvent();
            break;
        default:
            // The connectivity manager sees public events, and sees them before the application;
            // other events skip it.
            if (event->IsPublic()) {
                ConnectivityMgr().OnPlatformEvent(event);
            }
            DispatchEventToApplication(event);
            break;
        }
    }

    void DispatchEventToApplication(const ChipDeviceEvent* event) {
        for (AppEventHandler* h = mAppEventHandlerList; h != nullptr;) {
            // Next is read before the call because a handler may remove itself, which frees h. A
            // handler added during the call goes to the head and first sees the next event.
            AppEventHandler* const next = h->Next;
            h->Handler(event, h->Arg);
            h = next;
        }
    }

private:
    // Valid only when ImplClass derives from this template with itself as the argument.
    ImplClass* Impl() { return static_cast<ImplClass*>(this); }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
