// The node's pairing codes from the installed providers: passcode and
// discriminator (commissionable data), vendor and product id (device
// instance info), standard commissioning flow.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "setup_payload/SetupPayload.h"

namespace chip {
// The payload of this node; the providers' errors are passed on.
CHIP_ERROR GetPayloadContents(PayloadContents& payload, RendezvousInformationFlags rendezvousFlags);
}  // namespace chip

// Both fail on a provider's error or an invalid payload and then leave the
// text empty (when the span has room for the terminator at all).
CHIP_ERROR GetQRCode(chip::MutableCharSpan& aQRCode,
                     chip::RendezvousInformationFlags aRendezvousFlags);
CHIP_ERROR GetManualPairingCode(chip::MutableCharSpan& aManualPairingCode,
                                chip::RendezvousInformationFlags aRendezvousFlags);
