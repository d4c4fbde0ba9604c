// Resolvable private addresses for the host and the central, from the
// world's security toolbox. Keys and addresses in air order (least
// significant byte first), as the processor's records carry them.
#pragma once

#include "ble_smp_crypto.h"

namespace sim::nwp::ble {

using smp::Address;
using smp::Key;
using smp::key_present;
using smp::rpa_is_resolvable;
using smp::rpa_make;
using smp::rpa_matches;
using smp::rpa_resolve;

inline uint32_t rpa_hash(const Key& irk, uint32_t prand) { return smp::ah(irk, prand); }

}  // namespace sim::nwp::ble
