// The data model's plain identifiers.
#pragma once

#include <stdint.h>

namespace chip {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using CommandId = uint32_t;
using FabricIndex = uint8_t;
using NodeId = uint64_t;

constexpr EndpointId kInvalidEndpointId = 0xFFFF;
constexpr EndpointId kRootEndpointId = 0;

}  // namespace chip
