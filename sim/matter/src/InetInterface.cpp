// The interface walks over lwIP's interface list (IPv6 only).
#include "inet/InetInterface.h"

#include <stdio.h>
#include <string.h>

#include "lib/support/CodeUtils.h"
#include "lwip/netif.h"

namespace chip {
namespace Inet {
namespace {

// Joins lwIP's two-letter name and the number, so 'e', 'n' and 0 give "en0". A null interface is
// reported before a bad buffer.
CHIP_ERROR NameOf(const struct netif* netif, char* nameBuf, size_t nameBufSize) {
    VerifyOrReturnError(netif != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(nameBuf != nullptr && nameBufSize > 0, CHIP_ERROR_INVALID_ARGUMENT);
    const int written = snprintf(nameBuf, nameBufSize, "%c%c%u", netif->name[0], netif->name[1],
                                 static_cast<unsigned>(netif->num));
    // snprintf returns the length it needed, without the terminator. "en0" needs 4 bytes; with 3
    // the result is 3 < 3, so the cut-off name is refused.
    VerifyOrReturnError(written >= 0 && static_cast<size_t>(written) < nameBufSize,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    return CHIP_NO_ERROR;
}

bool IsUpNetif(const struct netif* netif) {
    return netif != nullptr && netif_is_up(netif);
}

}  // namespace

CHIP_ERROR InterfaceId::GetInterfaceName(char* nameBuf, size_t nameBufSize) const {
    // An id without an interface is valid and has an empty name, so it succeeds where NameOf would
    // fail on null.
    if (mPlatformInterface == nullptr) {
        VerifyOrReturnError(nameBuf != nullptr && nameBufSize > 0, CHIP_ERROR_BUFFER_TOO_SMALL);
        nameBuf[0] = '\0';
        return CHIP_NO_ERROR;
    }
    return NameOf(mPlatformInterface, nameBuf, nameBufSize);
}

// Starts on the first interface, not before it, so callers read the current one and then call
// Next.
InterfaceIterator::InterfaceIterator() : mCurNetif(netif_list) {}

bool InterfaceIterator::Next() {
    // At the end the position stays null, so further calls keep returning false.
    if (mCurNetif != nullptr) {
        mCurNetif = mCurNetif->next;
    }
    return mCurNetif != nullptr;
}

CHIP_ERROR InterfaceIterator::GetInterfaceName(char* nameBuf, size_t nameBufSize) const {
    return NameOf(mCurNetif, nameBuf, nameBufSize);
}

bool InterfaceIterator::IsUp() const {
    return IsUpNetif(mCurNetif);
}

bool InterfaceIterator::SupportsMulticast() const {
    // Judged by the MLD6 flag, the IPv6 side of multicast membership, as this walk is for IPv6.
    return mCurNetif != nullptr && (mCurNetif->flags & NETIF_FLAG_MLD6) != 0;
}

bool InterfaceIterator::HasBroadcastAddress() const {
    return mCurNetif != nullptr && (mCurNetif->flags & NETIF_FLAG_BROADCAST) != 0;
}

CHIP_ERROR InterfaceIterator::GetInterfaceType(InterfaceType& type) const {
    (void)type;
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR InterfaceIterator::GetHardwareAddress(uint8_t* addressBuffer, uint8_t& addressSize,
                                                 uint8_t addressBufferSize) const {
    VerifyOrReturnError(addressBuffer != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(mCurNetif != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Checked before the copy; on failure neither the buffer nor addressSize is changed.
    VerifyOrReturnError(mCurNetif->hwaddr_len <= addressBufferSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(addressBuffer, mCurNetif->hwaddr, mCurNetif->hwaddr_len);
    addressSize = mCurNetif->hwaddr_len;
    return CHIP_NO_ERROR;
}

// The first slot of the first interface may hold no valid address, so the start position has to be
// settled too.
InterfaceAddressIterator::InterfaceAddressIterator() : mCurNetif(netif_list), mCurAddrIndex(0) {
    SettleOnValidAddress();
}

// Moves forward (from the current position, included) to a valid address.
bool InterfaceAddressIterator::SettleOnValidAddress() {
    // The slot index goes back to 0 only when moving to the next interface. The first pass thus
    // resumes at the current slot rather than returning addresses already seen.
    for (; mCurNetif != nullptr; mCurNetif = mCurNetif->next, mCurAddrIndex = 0) {
        for (; mCurAddrIndex < LWIP_IPV6_NUM_ADDRESSES; mCurAddrIndex++) {
            if (ip6_addr_isvalid(netif_ip6_addr_state(mCurNetif, mCurAddrIndex))) {
                return true;
            }
        }
    }
    return false;
}

bool InterfaceAddressIterator::Next() {
    if (!HasCurrent()) {
        return false;
    }
    // Steps off the current address first; otherwise the search would settle on the same one
    // again.
    mCurAddrIndex++;
    return SettleOnValidAddress();
}

CHIP_ERROR InterfaceAddressIterator::GetAddress(IPAddress& outIPAddress) const {
    // Once the walk has run out, the interface is null and there is no slot to read.
    VerifyOrReturnError(mCurNetif != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const ip6_addr_t* address = netif_ip6_addr(mCurNetif, mCurAddrIndex);
    // The copy below takes the raw 16 bytes without conversion, so both sides must have the same
    // size. A different layout stops the build.
    static_assert(sizeof(address->addr) == IPAddress::kRawLength, "lwIP keeps 16 bytes");
    memcpy(outIPAddress.Addr, address->addr, IPAddress::kRawLength);
    return CHIP_NO_ERROR;
}

uint8_t InterfaceAddressIterator::GetPrefixLength() const {
    // A constant for each address; it is not read from the interface.
    return 64;
}

CHIP_ERROR InterfaceAddressIterator::GetInterfaceName(char* nameBuf, size_t nameBufSize) const {
    return NameOf(mCurNetif, nameBuf, nameBufSize);
}

bool InterfaceAddressIterator::IsUp() const {
    return IsUpNetif(mCurNetif);
}

}  // namespace Inet
}  // namespace chip
