// A configuration manager in memory, for tests of the platform manager
// without the configuration store behind it.
#pragma once

#include <cstdint>
#include <optional>

namespace sim::matter {

// The stored operational hours; empty when never stored.
std::optional<uint32_t>& memory_operational_hours();
// Makes GetTotalOperationalHours fail.
void fail_operational_hours_read(bool fail);

}  // namespace sim::matter
