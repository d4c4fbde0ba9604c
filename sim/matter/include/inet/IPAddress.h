// An IP address: 16 bytes in network order, IPv4 as an IPv4-mapped IPv6
// address.
#pragma once

#include <stdint.h>
#include <string.h>

namespace chip {
namespace Inet {

enum class IPAddressType : uint8_t { kUnknown = 0, kIPv4 = 1, kIPv6 = 2, kAny = 3 };

class IPAddress {
public:
    static constexpr size_t kRawLength = 16;

    uint8_t Addr[kRawLength] = {};

    bool IsIPv4() const {
        static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        return memcmp(Addr, kMapped, sizeof(kMapped)) == 0;
    }
    bool IsIPv6() const { return !IsIPv4(); }
    IPAddressType Type() const { return IsIPv4() ? IPAddressType::kIPv4 : IPAddressType::kIPv6; }
    bool operator==(const IPAddress& other) const {
        return memcmp(Addr, other.Addr, kRawLength) == 0;
    }
    bool operator!=(const IPAddress& other) const { return !(*this == other); }
};

}  // namespace Inet
}  // namespace chip
