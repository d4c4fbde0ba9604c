// What the service objects reach outside themselves, recorded for tests:
// the worker's operations and channel 5's send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ble_service.h"

namespace ble_testing {

struct SentValue {
    uint16_t handle;
    std::vector<uint8_t> data;
    uint16_t cccd_value;
};

struct Confirm {
    uint16_t handle;
    uint8_t cccd_value;
};

struct Fakes {
    bool worker_exists = true;
    bool register_ok = true;
    bool tx_fails = false;
    uint16_t next_handle = 1;
    int registrations = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<SentValue> sent;
    std::vector<Confirm> confirms;
    std::vector<std::string> names;
};

// Reset at the start of each test.
Fakes& fakes();

}  // namespace ble_testing
