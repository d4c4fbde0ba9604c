/*
 * Hands out UDP end points from a fixed pool and tracks which ports they hold. Init must come
 * before NewEndPoint; an end point is then bound at most once and goes back to the pool through
 * Free or the manager's Shutdown. Binding here is bookkeeping in the pool's own fields. The state
 * lives in the pool slots themselves, so lookups scan the whole pool.
 */
#include "inet/UDPEndPointManager.h"

#include "lib/support/CodeUtils.h"

namespace chip {
namespace Inet {

CHIP_ERROR UDPEndPoint::Bind(IPAddressType addrType, const IPAddress& addr, uint16_t port,
                             InterfaceId intfId) {
    (void)addrType;
    (void)addr;
    VerifyOrReturnError(mInUse && !mBound, CHIP_ERROR_INCORRECT_STATE);
    // The port must be unique across the pool whatever the interface. Port 0 is exempt, so several
    // end points may hold it, and it is stored as 0.
    VerifyOrReturnError(port == 0 || !mManager->IsPortBound(port), CHIP_ERROR_INCORRECT_STATE);
    mBound = true;
    mBoundPort = port;
    mBoundInterface = intfId;
    return CHIP_NO_ERROR;
}

void UDPEndPoint::Free() {
    // The slot may be handed out again by NewEndPoint, so the caller must drop its pointer.
    mManager->ReleaseEndPoint(this);
}

CHIP_ERROR UDPEndPointManager::Init(System::Layer& systemLayer) {
    VerifyOrReturnError(mSystemLayer == nullptr, CHIP_ERROR_INCORRECT_STATE);
    mSystemLayer = &systemLayer;
    return CHIP_NO_ERROR;
}

void UDPEndPointManager::Shutdown() {
    for (size_t i = 0; i < mCapacity; i++) {
        if (mPool[i].mInUse) {
            ReleaseEndPoint(&mPool[i]);
        }
    }
    // Allows a later Init; until then NewEndPoint is refused.
    mSystemLayer = nullptr;
}

CHIP_ERROR UDPEndPointManager::NewEndPoint(UDPEndPoint** retEndPoint) {
    VerifyOrReturnError(mSystemLayer != nullptr, CHIP_ERROR_INCORRECT_STATE);
    for (size_t i = 0; i < mCapacity; i++) {
        UDPEndPoint& endPoint = mPool[i];
        if (!endPoint.mInUse) {
            // Set before the end point is handed out, since Bind and Free work through it.
            endPoint.mManager = this;
            endPoint.mInUse = true;
            *retEndPoint = &endPoint;
            return CHIP_NO_ERROR;
        }
    }
    ChipLogError(Inet, "UDP end point pool full");
    return CHIP_ERROR_ENDPOINT_POOL_FULL;
}

void UDPEndPointManager::ReleaseEndPoint(UDPEndPoint* endPoint) {
    // Ends the program for a pointer outside the pool or an end point that was already released.
    VerifyOrDie(endPoint >= mPool && endPoint < mPool + mCapacity && endPoint->mInUse);
    endPoint->mInUse = false;
    endPoint->mBound = false;
    endPoint->mBoundPort = 0;
    // Resetting the binding lets the next user of the slot bind it and frees the port for others.
    endPoint->mBoundInterface = InterfaceId::Null();
}

size_t UDPEndPointManager::InUseCount() const {
    size_t count = 0;
    for (size_t i = 0; i < mCapacity; i++) {
        count += mPool[i].mInUse ? 1 : 0;
    }
    return count;
}

bool UDPEndPointManager::IsPortBound(uint16_t port) const {
    for (size_t i = 0; i < mCapacity; i++) {
        if (mPool[i].mInUse && mPool[i].mBound && mPool[i].mBoundPort == port) {
            return true;
        }
    }
    return false;
}

}  // namespace Inet
}  // namespace chip
