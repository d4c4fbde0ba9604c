/*
 * Plays the worker without a radio: its functions read or change one shared WorkerFake, where a
 * test sets states and outcomes and later reads counters and recorded values. ble_worker_init
 * stores the owner's callback, through which worker_fake_report delivers connection changes, so
 * init has to come first.
 */
#include "testing/ble_worker_fake.h"

#include <cstring>

#include "ble_service.h"
#include "qoro/core/qoro_kernel.h"
#include "testing/ble_fake_handles.h"

namespace ble_testing {

WorkerFake& worker_fake() {
    static WorkerFake instance;
    return instance;
}

// Runs the callback in the calling thread. The text goes into a zeroed buffer of 18 bytes, at most
// 17 characters, so it stays terminated; a disconnect passes an empty text and does not read
// address_text. The connected flag is not touched, so a test that also queries the state sets it
// separately.
void worker_fake_report(bool connected, const char* address_text) {
    uint8_t address[18] = {};
    if (connected) {
        std::strncpy(reinterpret_cast<char*>(address), address_text, sizeof(address) - 1);
    }
    worker_fake().callback(worker_fake().callback_context, connected, address);
}

}  // namespace ble_testing

using ble_testing::worker_fake;

namespace {
struct WorkerToken {
    int unused;
} worker_token;
int service_handler;
}  // namespace

BleWorker* ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx) {
    ++worker_fake().inits;
    worker_fake().callback = connect_callback;
    worker_fake().callback_context = ctx;
    // Merely a non-null handle for the owner to hold; the state lives in worker_fake().
    return reinterpret_cast<BleWorker*>(&worker_token);
}

bool ble_worker_exists(void) {
    return worker_fake().inits != 0;
}

void ble_worker_start(void) {
    if (worker_fake().running) {
        return;
    }
    ++worker_fake().starts;
    if (worker_fake().start_delay_ms != 0) {
        // The start is already counted, but running stays false during the delay, so other threads
        // see a worker that is not up yet.
        qoro_delay_ms(worker_fake().start_delay_ms);
    }
    worker_fake().running = true;
}

void ble_worker_stop(void) {
    if (!worker_fake().running) {
        return;
    }
    ++worker_fake().stops;
    worker_fake().running = false;
}

bool ble_worker_pairing_exists(void) {
    return worker_fake().paired;
}

bool ble_worker_forget_pairing(void) {
    ++worker_fake().forgets;
    // The attempt counts either way, but a scripted failure leaves the pairing in place.
    if (worker_fake().forget_result) {
        worker_fake().paired = false;
    }
    return worker_fake().forget_result;
}

bool ble_worker_is_advertising(void) {
    // A stopped worker reports neither advertising nor a connection, even if the flags are still
    // set.
    return worker_fake().running && worker_fake().advertises && !worker_fake().connected;
}

bool ble_worker_is_connected(void) {
    return worker_fake().running && worker_fake().connected;
}

bool ble_worker_register_service(BleServiceObject* service) {
    ++worker_fake().registrations;
    worker_fake().next_handle =
        ble_testing::assign_fake_handles(service, worker_fake().next_handle, &service_handler);
    return true;
}

void ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data,
                     uint16_t cccd_value) {
    worker_fake().sent.push_back(
        {handle, std::vector<uint8_t>(data, data + data_size), cccd_value});
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value) {
    worker_fake().confirms.push_back({handle, cccd_value});
}

void ble_worker_set_name(const char* new_name) {
    worker_fake().names.emplace_back(new_name);
}
