/*
 * Keeps an array of segment callbacks and walks it in registration order, with one mutex covering
 * both registration and the walk. A query does not hand the caller's callback to the segments
 * directly: each gets an internal filter, which corrects the last flag and passes the property on
 * with the caller's own context. At start-up the registry is allocated, given its hardware segment
 * and only then published as a record, so whoever opens it finds that segment in place.
 */
#include "device_info.h"

#include <stdlib.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_info.h"

namespace {

struct DeviceInfoSegment {
    DeviceInfoCallback callback;
    void* context;
};

// Lives on the query's stack for one segment's turn, so a producer must not use the pointer after
// its callback returns.
struct DeviceInfoFilterContext {
    PropertyValueCallback print_callback;
    void* print_context;
    bool is_last_segment;
};

void device_info_filter(const char* key, const char* value, bool last_in_segment, void* context) {
    auto* filter = static_cast<DeviceInfoFilterContext*>(context);
    filter->print_callback(key, value, filter->is_last_segment && last_in_segment,
                           filter->print_context);
}

}  // namespace

struct DeviceInfo {
    QoroMutex* mutex;
    DeviceInfoSegment* segments;  // grows by one per registration
    size_t segment_count;
};

extern "C" {

DeviceInfo* device_info_alloc(void) {
    // Zeroed memory gives a null array and a count of 0, so the first registration's realloc acts
    // as a plain allocation.
    auto* dev_info = static_cast<DeviceInfo*>(calloc(1, sizeof(DeviceInfo)));
    qoro_check(dev_info != nullptr);
    dev_info->mutex = qoro_mutex_alloc(QoroMutexTypeNormal);
    return dev_info;
}

void device_info_register_segment(DeviceInfo* dev_info, DeviceInfoCallback callback,
                                  void* context) {
    qoro_check(dev_info != nullptr);
    qoro_check(callback != nullptr);
    // Held across the realloc, which may move the array while another thread's query is walking
    // it.
    qoro_check(qoro_mutex_acquire(dev_info->mutex, QoroWaitForever) == QoroStatusOk);
    auto* grown = static_cast<DeviceInfoSegment*>(
        realloc(dev_info->segments, (dev_info->segment_count + 1) * sizeof(DeviceInfoSegment)));
    qoro_check(grown != nullptr);
    // The old count is the index of the new slot: with 2 segments registered, the array grows to 3
    // and slot 2 is filled.
    grown[dev_info->segment_count] = {callback, context};
    dev_info->segments = grown;
    ++dev_info->segment_count;
    qoro_check(qoro_mutex_release(dev_info->mutex) == QoroStatusOk);
}

void device_info_query(DeviceInfo* dev_info, PropertyValueCallback print_callback, char separator,
                       void* print_context) {
    qoro_check(dev_info != nullptr);
    qoro_check(print_callback != nullptr);
    qoro_check(qoro_mutex_acquire(dev_info->mutex, QoroWaitForever) == QoroStatusOk);
    for (size_t i = 0; i < dev_info->segment_count; ++i) {
        DeviceInfoFilterContext filter = {print_callback, print_context,
                                          i + 1 == dev_info->segment_count};
        dev_info->segments[i].callback(device_info_filter, separator, dev_info->segments[i].context,
                                       &filter);
    }
    qoro_check(qoro_mutex_release(dev_info->mutex) == QoroStatusOk);
}

// Fits the hardware query to the segment signature; the segment context is unused, which is why it
// is registered as null.
void qoro_hal_adapter_for_device_info(PropertyValueCallback print_callback, char separator,
                                      void*, void* print_context) {
    qoro_hal_info_get(print_callback, separator, print_context);
}

void device_info_on_system_start(void) {
    DeviceInfo* dev_info = device_info_alloc();
    device_info_register_segment(dev_info, qoro_hal_adapter_for_device_info, nullptr);
    qoro_record_create("device_info", dev_info);
}

}  // extern "C"
