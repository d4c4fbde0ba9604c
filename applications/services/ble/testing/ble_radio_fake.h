// The processor's Bluetooth LE calls the device, advertising and upgrade
// make, recorded in order with the bytes handed over, with scripted
// statuses, for the tests beside those modules.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rsi_ble_apis.h"

namespace ble_testing {

using Bytes = std::vector<uint8_t>;

struct RadioCall {
    std::string name;
    Bytes bytes;          // the record, address or data handed over
    std::vector<int> args;
    uint32_t tick;
};

struct Radio {
    std::vector<RadioCall> calls;
    // A call's next statuses, first to last; 0 once they run out.
    std::map<std::string, std::deque<int32_t>> statuses;
    uint8_t local_address[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    uint16_t next_start_handle = 1;
    // Run inside a call, in the caller's thread (a processor event's stand-in).
    std::map<std::string, std::function<void()>> on_call;

    std::vector<RadioCall> named(const std::string& name) const;
    const RadioCall* last(const std::string& name) const;
    std::vector<std::string> names() const;
    void fail(const std::string& name, int32_t status, int times = 1);
};

// Reset at the start of each test.
Radio& radio();

}  // namespace ble_testing
