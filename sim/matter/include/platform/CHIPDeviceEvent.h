// The device layer's event record: 40 bytes, the 16-bit type first, copied
// whole through the platform's event queue.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <type_traits>

namespace chip {
namespace DeviceLayer {

namespace DeviceEventType {
// Defines the fixed-size record in which the stack passes events, with a 16-bit type telling which
// union member holds the payload. Types from 0x8000 up are public, lower ones internal. Work can
// travel as a function pointer with an argument or as a small lambda stored inside the record.
// Since records are copied as bytes, payloads have to stay trivially copyable and any memory they
// point to must live until the event is handled.
enum : uint16_t {
    kRange_Internal = 0x0000,
    kRange_Public = 0x8000,

    // Shares the value 0 with the range start, so a zeroed event reads as having no type.
    kEventTypeNotSet = kRange_Internal,
    kNoOp = 1,
    kCallWorkFunction = 2,
    kChipLambdaEvent = 3,

    kWiFiConnectivityChange = 0x8000,
    kInternetConnectivityChange = 0x8002,
    kInterfaceIpAddressChanged = 0x800E,
    kCommissioningComplete = 0x800F,
    kFailSafeTimerExpired = 0x8010,
    kDnssdRestartNeeded = 0x8013,
    kSecureSessionEstablished = 0x8018,
};
inline bool IsPublic(uint16_t type) { return type >= kRange_Public; }
}  // namespace DeviceEventType

enum ConnectivityChange : int8_t {
    kConnectivity_NoChange = 0,
    kConnectivity_Established = 1,
    kConnectivity_Lost = -1,
};

enum class InterfaceIpChangeType : uint8_t {
    kIpV4_Assigned = 0,
    kIpV4_Lost = 1,
    kIpV6_Assigned = 2,
    kIpV6_Lost = 3,
};

using AsyncWorkFunct = void (*)(intptr_t arg);

// A small copyable lambda carried inside an event.
class LambdaBridge {
public:
    // With the proxy pointer padded to 8 bytes, 24 bytes of body make 32, the same as Raw.
    static constexpr size_t kBodySize = 24;

    template <typename Lambda>
    void Initialize(const Lambda& lambda) {
        static_assert(sizeof(Lambda) <= kBodySize, "lambda too large for an event");
        static_assert(alignof(Lambda) <= alignof(uint64_t), "lambda alignment");
        // Copies of the event duplicate the captures bytewise and no destructor is ever run on
        // them; captured references or pointers must still be valid at the call.
        static_assert(std::is_trivially_copyable<Lambda>::value, "lambda is copied as bytes");
        ::new (static_cast<void*>(mBody)) Lambda(lambda);
        // The captureless lambda becomes a plain function pointer that remembers the erased type,
        // so the body can be called later without knowing Lambda.
        mProxy = [](const void* body) { (*static_cast<const Lambda*>(body))(); };
    }
    // Needs an earlier Initialize, as mProxy has no default value.
    void operator()() const { mProxy(mBody); }

private:
    void (*mProxy)(const void* body);
    alignas(uint64_t) uint8_t mBody[kBodySize];
};

struct ChipDeviceEvent {
    uint16_t Type;
    union {
        struct {
            AsyncWorkFunct WorkFunct;
            intptr_t Arg;
        } CallWorkFunction;
        LambdaBridge LambdaEvent;
        struct {
            ConnectivityChange Result;
        } WiFiConnectivityChange;
        struct {
            ConnectivityChange IPv4;
            ConnectivityChange IPv6;
        } InternetConnectivityChange;
        struct {
            // This is the kind of address change, distinct from the outer Type that selects the
            // union member.
            InterfaceIpChangeType Type;
        } InterfaceIpAddressChanged;
        struct {
            uint64_t nodeId;
            uint8_t fabricIndex;
        } CommissioningComplete;
        struct {
            uint8_t fabricIndex;
            bool addNocCommandHasBeenInvoked;
            bool updateNocCommandHasBeenInvoked;
        } FailSafeTimerExpired;
        struct {
            uint64_t PeerNodeId;
            uint8_t FabricIndex;
            uint8_t SessionType;
        } SecureSessionEstablished;
        uint8_t Raw[32];
    };

    bool IsPublic() const { return DeviceEventType::IsPublic(Type); }
};

static_assert(offsetof(ChipDeviceEvent, Type) == 0, "the type comes first");
// The 2-byte type is padded to 8 for the union's alignment, and the 32-byte union brings the total
// to 40; a larger payload breaks the build here.
static_assert(sizeof(ChipDeviceEvent) == 40, "one item of the platform's event queue");
static_assert(std::is_trivially_copyable<ChipDeviceEvent>::value, "copied as bytes");

}  // namespace DeviceLayer
}  // namespace chip
