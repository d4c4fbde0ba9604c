// A UDP end point of the stack: bound to a port, it carries no traffic in
// this stand-in.
#pragma once

#include <stdint.h>

#include "inet/IPAddress.h"
#include "inet/InetInterface.h"
#include "lib/core/CHIPError.h"

namespace chip {
namespace Inet {

class UDPEndPointManager;

class UDPEndPoint {
public:
    UDPEndPoint() = default;
    UDPEndPoint(const UDPEndPoint&) = delete;
    UDPEndPoint& operator=(const UDPEndPoint&) = delete;

    // A second bind, or one on a port another end point holds, is refused.
    CHIP_ERROR Bind(IPAddressType addrType, const IPAddress& addr, uint16_t port,
                    InterfaceId intfId = InterfaceId::Null());
    uint16_t GetBoundPort() const { return mBoundPort; }
    InterfaceId GetBoundInterface() const { return mBoundInterface; }
    // Gives the end point back to its manager's pool.
    void Free();

    UDPEndPointManager& GetEndPointManager() const { return *mManager; }

private:
    friend class UDPEndPointManager;

    UDPEndPointManager* mManager = nullptr;
    bool mInUse = false;
    bool mBound = false;
    uint16_t mBoundPort = 0;
    InterfaceId mBoundInterface;
};

}  // namespace Inet
}  // namespace chip
