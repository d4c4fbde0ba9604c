// A simulated Matter controller, the test API of the stand-in's server: what
// a commissioner or a controller would do to the node over the network,
// carried out on the Matter thread (taken every 50 ms of board time while
// the server runs), as the stack would on their messages.
//
// Call from the test's thread while the board is paused, or in board
// context (the control socket posts its commands there).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::matter::controller {

// Session events: the stack's SecureSessionEstablished, PASE or CASE.
void pase_established();
void case_established();
// The commissioner's last step: a fabric stored (its ids only, no key),
// the commissioning window closed, then CommissioningComplete.
void commissioning_complete();
void fail_safe_expired();
// RemoveFabric of that fabric index.
void remove_fabric(uint8_t fabric_index);
// The On/Off cluster's On or Off command on endpoint 1.
void on_off(bool on);
// The Identify command on endpoint 1 (0 ends identification).
void identify(uint16_t seconds);
// An attestation request: the DAC's signature of `nonce`, through the
// attestation provider, and the DAC.
void request_attestation(const std::array<uint8_t, 32>& nonce);
// Reads the Basic Information attributes through the providers.
void read_basic_information();

// Requests not yet taken by the server.
size_t pending();

struct Answer {
    uint32_t error = 0;
    std::vector<uint8_t> data;
};
// The last answer to each kind of request that has one (commissioning
// complete, remove fabric, attestation, basic information), by kind; none
// before the first.
std::optional<Answer> answer_to(uint8_t kind);
std::optional<Answer> completion();              // of commissioning_complete
std::optional<Answer> removal();                 // of remove_fabric
std::optional<Answer> attestation();             // data: signature (64 bytes), then the DAC
std::optional<std::string> basic_information();  // "Name=value" lines
void clear_answers();

}  // namespace sim::matter::controller
