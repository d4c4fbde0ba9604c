/* Event groups: 24 usable bits; the top 8 bits are the kernel's. */
#ifndef EVENT_GROUPS_H
#define EVENT_GROUPS_H

#include "FreeRTOS.h"
#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares event groups, words of flag bits that tasks set, clear and wait on, kept in storage the
   caller supplies. Task calls act at once, while the interrupt forms of set and clear take effect
   later, so a handler that reads the group straight afterwards still sees the old bits. */
struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
typedef TickType_t EventBits_t;

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer);
void vEventGroupDelete(EventGroupHandle_t group);
EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits);
EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits);
EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits,
                                BaseType_t clear_on_exit, BaseType_t wait_for_all,
                                TickType_t ticks_to_wait);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group);
/* The interrupt forms queue the change for the timer task. */
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits,
                                     BaseType_t* higher_priority_task_woken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits);

/* Clearing no bits leaves the group unchanged and returns its value, which makes this a read for
   tasks. */
#define xEventGroupGetBits(g) xEventGroupClearBits((g), 0)

#ifdef __cplusplus
}
#endif

#endif /* EVENT_GROUPS_H */
