/*
 * Builds the two onboarding texts, the QR string and the manual pairing code, from the same
 * payload. Each public function first has GetPayloadContents collect passcode, discriminator and
 * ids from the device's providers, then hands the payload to its generator. When collection fails,
 * the error is logged and the caller's text is emptied, so a stale code is not shown.
 */
#include "app/server/OnboardingCodesUtil.h"

#include <string.h>

#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {

CHIP_ERROR GetPayloadContents(PayloadContents& payload,
                              RendezvousInformationFlags rendezvousFlags) {
    // The reset gives the fields not read below, such as the version and commissioning flow, their
    // default values.
    payload = PayloadContents();
    payload.rendezvousInformation = rendezvousFlags;
    DeviceLayer::CommissionableDataProvider* commissionable =
        DeviceLayer::GetCommissionableDataProvider();
    DeviceLayer::DeviceInstanceInfoProvider* instance =
        DeviceLayer::GetDeviceInstanceInfoProvider();
    // The first failing read ends the function and leaves the payload partly filled, so callers
    // use it only on success.
    ReturnErrorOnFailure(commissionable->GetSetupPasscode(payload.setUpPINCode));
    ReturnErrorOnFailure(commissionable->GetSetupDiscriminator(payload.discriminator));
    ReturnErrorOnFailure(instance->GetVendorId(payload.vendorID));
    return instance->GetProductId(payload.productID);
}

}  // namespace chip

namespace {

void ClearText(chip::MutableCharSpan& text) {
    // An empty span has no room even for the terminator. The span's size stays as it was.
    if (!text.empty()) {
        text.data()[0] = '\0';
    }
}

}  // namespace

CHIP_ERROR GetQRCode(chip::MutableCharSpan& aQRCode,
                     chip::RendezvousInformationFlags aRendezvousFlags) {
    chip::PayloadContents payload;
    const CHIP_ERROR err = chip::GetPayloadContents(payload, aRendezvousFlags);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Couldn't get payload for the QR code: %s", chip::ErrorStr(err));
        ClearText(aQRCode);
        return err;
    }
    return chip::QRCodeBasicSetupPayloadGenerator(payload).payloadBase38Representation(aQRCode);
}

CHIP_ERROR GetManualPairingCode(chip::MutableCharSpan& aManualPairingCode,
                                chip::RendezvousInformationFlags aRendezvousFlags) {
    chip::PayloadContents payload;
    const CHIP_ERROR err = chip::GetPayloadContents(payload, aRendezvousFlags);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Couldn't get payload for the manual code: %s",
                     chip::ErrorStr(err));
        ClearText(aManualPairingCode);
        return err;
    }
    return chip::ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(
        aManualPairingCode);
}
