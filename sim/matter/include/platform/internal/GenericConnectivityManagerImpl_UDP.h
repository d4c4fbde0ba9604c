// The stack's generic UDP part of a connectivity manager: one function-local
// pool of lwIP UDP end points.
#pragma once

#include "inet/UDPEndPointManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericConnectivityManagerImpl_UDP {
public:
    static Inet::UDPEndPointManager& _UDPEndPointManager() {
        static Inet::UDPEndPointManagerImpl sUDPEndPointManagerImpl;
        return sUDPEndPointManagerImpl;
    }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
