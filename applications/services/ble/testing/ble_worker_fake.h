// The worker as the Bluetooth LE service sees it, recorded and steerable,
// for tests that run the service on the board before the radio side does.
// Registration hands out handles in the registry's order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ble_worker.h"

namespace ble_testing {

struct WorkerSent {
    uint16_t handle;
    std::vector<uint8_t> data;
    uint16_t cccd_value;
};

struct WorkerConfirm {
    uint16_t handle;
    uint8_t cccd_value;
};

struct WorkerFake {
    // Steering
    uint32_t start_delay_ms = 0;  // Enable held up in the worker's start
    bool advertises = true;       // after a start
    bool connected = false;
    bool paired = false;
    bool forget_result = true;
    // Recorded
    int inits = 0;
    int starts = 0;
    int stops = 0;
    int forgets = 0;
    int registrations = 0;
    bool running = false;
    uint16_t next_handle = 1;
    BleConnectionStateChanged callback = nullptr;
    void* callback_context = nullptr;
    std::vector<WorkerSent> sent;
    std::vector<WorkerConfirm> confirms;
    std::vector<std::string> names;
};

WorkerFake& worker_fake();

// In firmware context, as the worker thread would: reports a connection change.
void worker_fake_report(bool connected, const char* address_text);

}  // namespace ble_testing
