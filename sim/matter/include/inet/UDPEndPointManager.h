// The stack's UDP end-point manager: a fixed pool of end points.
#pragma once

#include <stddef.h>

#include "inet/UDPEndPoint.h"
#include "lib/core/CHIPError.h"
#include "system/SystemLayer.h"

namespace chip {
namespace Inet {

class UDPEndPointManager {
public:
    UDPEndPointManager(const UDPEndPointManager&) = delete;
    UDPEndPointManager& operator=(const UDPEndPointManager&) = delete;

    CHIP_ERROR Init(System::Layer& systemLayer);
    // Every end point still taken is freed.
    void Shutdown();
    // CHIP_ERROR_INCORRECT_STATE before Init, CHIP_ERROR_ENDPOINT_POOL_FULL
    // when every end point is taken.
    CHIP_ERROR NewEndPoint(UDPEndPoint** retEndPoint);
    void ReleaseEndPoint(UDPEndPoint* endPoint);

    size_t InUseCount() const;
    size_t Capacity() const { return mCapacity; }
    bool IsInitialized() const { return mSystemLayer != nullptr; }
    System::Layer& SystemLayer() const { return *mSystemLayer; }
    // Whether an end point of this manager is bound to the port.
    bool IsPortBound(uint16_t port) const;

protected:
    UDPEndPointManager(UDPEndPoint* pool, size_t capacity) : mPool(pool), mCapacity(capacity) {}
    ~UDPEndPointManager() = default;

private:
    UDPEndPoint* mPool;
    size_t mCapacity;
    System::Layer* mSystemLayer = nullptr;
};

template <size_t N>
class UDPEndPointManagerImplPool : public UDPEndPointManager {
public:
    UDPEndPointManagerImplPool() : UDPEndPointManager(mEndPoints, N) {}

private:
    UDPEndPoint mEndPoints[N];
};

// The lwIP build's pool: 64 end points.
constexpr size_t kUDPEndPointPoolSize = 64;
using UDPEndPointManagerImpl = UDPEndPointManagerImplPool<kUDPEndPointPoolSize>;

}  // namespace Inet

namespace DeviceLayer {
// The connectivity manager's end-point manager.
Inet::UDPEndPointManager* UDPEndPointManager();
}  // namespace DeviceLayer

}  // namespace chip
