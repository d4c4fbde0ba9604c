#include "qoro/core/qoro_event_loop_link.h"

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"

extern "C" void qoro_event_loop_link_notify(QoroEventLoopLink* instance, QoroEventLoopEvent event) {
    QoroEventLoopItem* item = nullptr;
    {
        qoro::CriticalSection section;
        if ((event & QoroEventLoopEventIn) != 0) {
            item = instance->item_in;
        } else if ((event & QoroEventLoopEventOut) != 0) {
            item = instance->item_out;
        } else {
            qoro_crash();
        }
    }
    // Watched objects arrive with the event loop.
    qoro_check(item == nullptr);
}
