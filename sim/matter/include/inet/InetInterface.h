// The IP stack's network interfaces and their addresses, walked one by one
// over lwIP's interface list.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "inet/IPAddress.h"
#include "lib/core/CHIPError.h"

struct netif;

namespace chip {
namespace Inet {

enum class InterfaceType : uint8_t {
    Unknown = 0,
    WiFi = 1,
    Ethernet = 2,
    Cellular = 3,
    Thread = 4,
};

class InterfaceId {
public:
    using PlatformType = struct netif*;
    // The name's room: lwIP's two letters, the number and the terminator.
    static constexpr size_t kMaxIfNameLength = 13;

    constexpr InterfaceId() : mPlatformInterface(nullptr) {}
    explicit constexpr InterfaceId(PlatformType interface) : mPlatformInterface(interface) {}

    static constexpr InterfaceId Null() { return InterfaceId(); }
    constexpr bool IsPresent() const { return mPlatformInterface != nullptr; }
    constexpr PlatformType GetPlatformInterface() const { return mPlatformInterface; }
    // "<two letters><number>", as lwIP names its interfaces.
    CHIP_ERROR GetInterfaceName(char* nameBuf, size_t nameBufSize) const;

    bool operator==(const InterfaceId& other) const {
        return mPlatformInterface == other.mPlatformInterface;
    }
    bool operator!=(const InterfaceId& other) const { return !(*this == other); }

private:
    PlatformType mPlatformInterface;
};

class InterfaceIterator {
public:
    InterfaceIterator();

    bool HasCurrent() const { return mCurNetif != nullptr; }
    bool Next();
    InterfaceId GetInterfaceId() const { return InterfaceId(mCurNetif); }
    CHIP_ERROR GetInterfaceName(char* nameBuf, size_t nameBufSize) const;
    bool IsUp() const;
    bool SupportsMulticast() const;
    bool HasBroadcastAddress() const;
    // lwIP does not know an interface's kind: always CHIP_ERROR_NOT_IMPLEMENTED.
    CHIP_ERROR GetInterfaceType(InterfaceType& type) const;
    // At most `maxSize` bytes of the link-layer address into `addressBuffer`.
    CHIP_ERROR GetHardwareAddress(uint8_t* addressBuffer, uint8_t& addressSize,
                                  uint8_t addressBufferSize) const;

private:
    struct netif* mCurNetif;
};

// Every IPv6 address of every interface, in interface order.
class InterfaceAddressIterator {
public:
    InterfaceAddressIterator();

    bool HasCurrent() const { return mCurNetif != nullptr; }
    bool Next();
    CHIP_ERROR GetAddress(IPAddress& outIPAddress) const;
    uint8_t GetPrefixLength() const;
    InterfaceId GetInterfaceId() const { return InterfaceId(mCurNetif); }
    CHIP_ERROR GetInterfaceName(char* nameBuf, size_t nameBufSize) const;
    bool IsUp() const;

private:
    bool SettleOnValidAddress();

    struct netif* mCurNetif;
    int mCurAddrIndex;
};

}  // namespace Inet
}  // namespace chip
