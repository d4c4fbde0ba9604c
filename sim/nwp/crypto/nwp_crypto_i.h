// Inside the processor's crypto function: shared by its engines and its
// common flash.
#pragma once

#include "nwp_crypto.h"
#include "nwp_processor.h"

namespace sim::nwp::crypto {

// The status a command of `operation` answers on demand before it is
// carried out (SL_STATUS_OK: none); counts the command.
sl_status_t take_failure(Operation operation);
sl_status_t take_flash_failure(uint32_t address, uint32_t length);
void register_common_flash(Processor& processor);

}  // namespace sim::nwp::crypto
