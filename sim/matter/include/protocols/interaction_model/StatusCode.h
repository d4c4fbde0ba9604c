// The interaction model's status codes.
#pragma once

#include <stdint.h>

namespace chip {
namespace Protocols {
namespace InteractionModel {

enum class Status : uint8_t {
    Success = 0x00,
    Failure = 0x01,
    UnsupportedEndpoint = 0x7F,
    InvalidAction = 0x80,
    UnsupportedCommand = 0x81,
    InvalidCommand = 0x85,
    UnsupportedAttribute = 0x86,
    ConstraintError = 0x87,
    UnsupportedWrite = 0x88,
    ResourceExhausted = 0x89,
    NotFound = 0x8B,
    InvalidDataType = 0x8D,
    UnsupportedCluster = 0xC3,
};

}  // namespace InteractionModel
}  // namespace Protocols
}  // namespace chip
