// Hex text, most significant byte first as the Bluetooth Core sample data
// prints it, to and from air-order arrays.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim::nwp::ble::smp::test {

template <size_t N>
std::array<uint8_t, N> from_msb_hex(const std::string& hex) {
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        out[N - 1 - i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return out;
}

template <size_t N>
std::string to_msb_hex(const std::array<uint8_t, N>& value) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = N; i-- > 0;) {
        out += digits[value[i] >> 4];
        out += digits[value[i] & 15];
    }
    return out;
}

}  // namespace sim::nwp::ble::smp::test
