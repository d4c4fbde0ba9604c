/*
 * Replaces the channel's send and the worker's functions with versions that keep what they are
 * given in one shared Fakes object. Its flags, set beforehand, decide whether a send or a
 * registration succeeds and whether the worker exists.
 */
#include "testing/ble_service_fakes.h"

#include <cstring>

#include "ble_worker.h"
#include "intercom.h"
#include "testing/ble_fake_handles.h"

namespace ble_testing {

Fakes& fakes() {
    static Fakes instance;
    return instance;
}

}  // namespace ble_testing

using ble_testing::fakes;

// Either takes the whole frame or, when told to fail, keeps nothing and returns 0; a partial send
// does not occur.
size_t intercom_tx(IntercomChannel*, const void* data, size_t data_size, uint32_t) {
    if (fakes().tx_fails) {
        return 0;
    }
    auto* bytes = static_cast<const uint8_t*>(data);
    fakes().frames.emplace_back(bytes, bytes + data_size);
    return data_size;
}

bool ble_worker_exists(void) {
    return fakes().worker_exists;
}

bool ble_worker_register_service(BleServiceObject* service) {
    if (!fakes().register_ok) {
        return false;
    }
    ++fakes().registrations;
    static int handler;
    // Carrying the handle over keeps services apart: from 1, a notifying characteristic gets 3 and
    // its descriptor 4, a plain one after it 6, and the next service starts at 7.
    fakes().next_handle = ble_testing::assign_fake_handles(service, fakes().next_handle, &handler);
    return true;
}

void ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data,
                     uint16_t cccd_value) {
    fakes().sent.push_back({handle, std::vector<uint8_t>(data, data + data_size), cccd_value});
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value) {
    fakes().confirms.push_back({handle, cccd_value});
}

void ble_worker_set_name(const char* new_name) {
    fakes().names.emplace_back(new_name);
}
