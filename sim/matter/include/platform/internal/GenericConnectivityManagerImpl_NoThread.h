// The stack's generic part of a connectivity manager without Thread.
#pragma once

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericConnectivityManagerImpl_NoThread {
public:
    bool _IsThreadEnabled() { return false; }
    bool _IsThreadProvisioned() { return false; }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
