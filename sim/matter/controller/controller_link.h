// The road between the simulated controller (host code, sim/matter/controller)
// and the stand-in's server on the Matter thread: plain records, no host type.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum SimMatterRequestKind : uint8_t {
    SimMatterRequestPaseEstablished = 1,
    SimMatterRequestCaseEstablished = 2,
    SimMatterRequestCommissioningComplete = 3,
    SimMatterRequestFailSafeExpired = 4,
    SimMatterRequestRemoveFabric = 5,  // argument: the fabric index
    SimMatterRequestOnOff = 6,         // argument: 1 on, 0 off
    SimMatterRequestIdentify = 7,      // argument: seconds
    SimMatterRequestAttestation = 8,   // nonce
    SimMatterRequestBasicInformation = 9,
};

struct SimMatterRequest {
    uint8_t kind;
    uint32_t argument;
    uint8_t nonce[32];
};

struct SimMatterAnswer {
    uint8_t kind;
    uint32_t error;       // the CHIP_ERROR's value
    const uint8_t* data;  // attestation: signature (64 bytes) then the DAC; basic information: text
    size_t length;
};

// The stand-in's defaults say there is no controller; the controller's host
// library supplies the real ones.
bool sim_matter_controller_present();
// The next request, if any, taken off the controller's queue.
bool sim_matter_controller_take(SimMatterRequest* request);
void sim_matter_controller_answer(const SimMatterAnswer* answer);
