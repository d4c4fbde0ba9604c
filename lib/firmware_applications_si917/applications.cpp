// The tables of this firmware. A row joins once its service or hook exists.
#include "applications.h"

#include <array>

namespace {

constexpr std::array<OndrelInternalApplication, 0> services = {};

constexpr std::array<OndrelInternalOnStartHook, 0> startup_hooks = {};

}  // namespace

extern "C" {
const OndrelInternalApplication* const ONDREL_SERVICES = services.data();
const size_t ONDREL_SERVICES_COUNT = services.size();
const OndrelInternalOnStartHook* const ONDREL_ON_SYSTEM_START = startup_hooks.data();
const size_t ONDREL_ON_SYSTEM_START_COUNT = startup_hooks.size();
}
