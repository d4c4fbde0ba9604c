/*
 * Lets a simulated controller drive the Matter stack by requests instead of real network traffic.
 * Start arms a timer if a controller is present; Poll then takes the waiting requests, hands them
 * to Carry and arms the timer again. Carry turns a request into a platform event, a change to
 * server or cluster state, or a query of a provider. Some kinds also send an answer, whose data
 * may lie in static buffers that later requests reuse.
 */
#include <stdio.h>
#include <string.h>

#include "app/clusters/identify-server/identify-server.h"
#include "app/clusters/on-off-server/on-off-server.h"
#include "app/server/Server.h"
#include "controller_link.h"
#include "controller_poll_i.h"
#include "credentials/DeviceAttestationCredsProvider.h"
#include "lib/support/CodeUtils.h"
#include "platform/DeviceInstanceInfoProvider.h"
#include "platform/PlatformManager.h"
#include "system/SystemLayer.h"

// These weak defaults let the program link without a controller: none is present, no request
// arrives and answers are dropped. A strong definition elsewhere replaces them.
__attribute__((weak)) bool sim_matter_controller_present() {
    return false;
}
__attribute__((weak)) bool sim_matter_controller_take(SimMatterRequest*) {
    return false;
}
__attribute__((weak)) void sim_matter_controller_answer(const SimMatterAnswer*) {}

namespace chip::SimController {
namespace {

using DeviceLayer::ChipDeviceEvent;

constexpr System::Clock::Milliseconds32 kPollInterval{50};
constexpr uint8_t kSessionTypePase = 1;
constexpr uint8_t kSessionTypeCase = 2;
constexpr uint16_t kControllerVendorId = 0xFFF1;
constexpr FabricId kControllerFabricId = 1;

// Off the Matter thread's stack: a DAC and its signature, the information text.
uint8_t sAttestation[64 + 1024];
char sInformation[512];
// Grows by one per commissioning attempt: 0x100, then 0x101. A failed attempt uses up its number
// too.
NodeId sNextNodeId = 0x0000000000000100ull;

// The answer struct lives on this stack and the data may be a static buffer, so the receiver must
// copy what it wants to keep before it returns.
void Answer(uint8_t kind, CHIP_ERROR err, const void* data = nullptr, size_t length = 0) {
    const SimMatterAnswer answer{kind, err.AsInteger(), static_cast<const uint8_t*>(data), length};
    sim_matter_controller_answer(&answer);
}

void Post(ChipDeviceEvent& event) {
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Controller event 0x%x not posted: %s",
                     static_cast<unsigned>(event.Type), ErrorStr(err));
    }
}

// A CASE session takes the first fabric in the table for its index and node id. With an empty
// table, and for PASE, those fields keep the zeros from the initialisation.
void SessionEstablished(uint8_t sessionType) {
    ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
    event.SecureSessionEstablished.SessionType = sessionType;
    if (sessionType == kSessionTypeCase) {
        const FabricTable& fabrics = Server::GetInstance().GetFabricTable();
        if (fabrics.FabricCount() > 0) {
            event.SecureSessionEstablished.FabricIndex = fabrics.begin()->GetFabricIndex();
            event.SecureSessionEstablished.PeerNodeId = fabrics.begin()->GetNodeId();
        }
    }
    Post(event);
}

// The fabric entry comes first, because the event needs its index and a failure must leave the
// window open. A failed post is just logged; the answer still reports success.
void CommissioningComplete() {
    Server& server = Server::GetInstance();
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    const NodeId nodeId = sNextNodeId++;
    const CHIP_ERROR err = server.GetFabricTable().AddNewFabric(kControllerFabricId, nodeId,
                                                                kControllerVendorId, &fabricIndex);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Commissioning not completed: %s", ErrorStr(err));
        Answer(SimMatterRequestCommissioningComplete, err);
        return;
    }
    server.GetCommissioningWindowManager().CloseCommissioningWindow();
    ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kCommissioningComplete;
    event.CommissioningComplete.nodeId = nodeId;
    event.CommissioningComplete.fabricIndex = fabricIndex;
    Post(event);
    Answer(SimMatterRequestCommissioningComplete, CHIP_NO_ERROR);
}

void FailSafeExpired() {
    ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kFailSafeTimerExpired;
    Post(event);
}

// Places the signature in the first 64 bytes of sAttestation and the certificate behind it. The
// receiver can split them without a length field: a certificate of 500 bytes gives an answer of
// 564. Taking the nonce as an array reference keeps sizeof at 32, where a pointer would give the
// pointer's size.
void Attest(const uint8_t (&nonce)[32]) {
    Credentials::DeviceAttestationCredentialsProvider* provider =
        Credentials::GetDeviceAttestationCredentialsProvider();
    MutableByteSpan signature(sAttestation, 64);
    CHIP_ERROR err =
        provider->SignWithDeviceAttestationKey(ByteSpan(nonce, sizeof(nonce)), signature);
    size_t length = 0;
    // The certificate starts at a fixed offset, so a signature of another length is turned into an
    // internal error.
    if (err == CHIP_NO_ERROR && signature.size() == 64) {
        MutableByteSpan dac(sAttestation + 64, sizeof(sAttestation) - 64);
        err = provider->GetDeviceAttestationCert(dac);
        length = 64 + dac.size();
    } else if (err == CHIP_NO_ERROR) {
        err = CHIP_ERROR_INTERNAL;
    }
    // length may already be set when reading the certificate failed, so an error forces it to 0
    // and no leftover bytes are reported.
    Answer(SimMatterRequestAttestation, err, sAttestation, err == CHIP_NO_ERROR ? length : 0);
}

// One line per attribute: "Name=value", or "Name error 0x..".
class InformationText {
  public:
    void Text(const char* name, CHIP_ERROR err, const char* value) {
        if (err == CHIP_NO_ERROR) {
            Append("%s=%s\n", name, value);
        } else {
            Append("%s error 0x%lx\n", name, static_cast<unsigned long>(err.AsInteger()));
        }
    }
    void Number(const char* name, CHIP_ERROR err, unsigned long value) {
        char text[16];
        snprintf(text, sizeof(text), "%lu", value);
        Text(name, err, text);
    }
    size_t Length() const { return mLength; }

  private:
    template <typename... Args>
    void Append(const char* format, Args... args) {
        // Guards the subtraction below, which would wrap around to a huge size if mLength passed
        // the end of the buffer.
        if (mLength < sizeof(sInformation)) {
            const int written =
                snprintf(sInformation + mLength, sizeof(sInformation) - mLength, format, args...);
            if (written > 0) {
                // snprintf returns the length the full line would have had, even when it was cut.
                // With mLength at 500, a line of 30 gives 530, which is set back to 511, the place
                // of the terminator. Later lines then add nothing.
                mLength += static_cast<size_t>(written);
                if (mLength >= sizeof(sInformation)) {
                    mLength = sizeof(sInformation) - 1;
                }
            }
        }
    }
    size_t mLength = 0;
};

// Builds a fresh text from the start of sInformation. A getter's failure appears in its own line,
// so the answer as a whole reports success.
void ReadBasicInformation() {
    DeviceLayer::DeviceInstanceInfoProvider* provider =
        DeviceLayer::GetDeviceInstanceInfoProvider();
    InformationText text;
    char value[65];
    using Getter = CHIP_ERROR (DeviceLayer::DeviceInstanceInfoProvider::*)(char*, size_t);
    const struct {
        const char* name;
        Getter getter;
    } kTexts[] = {
        {"VendorName", &DeviceLayer::DeviceInstanceInfoProvider::GetVendorName},
        {"ProductName", &DeviceLayer::DeviceInstanceInfoProvider::GetProductName},
        {"PartNumber", &DeviceLayer::DeviceInstanceInfoProvider::GetPartNumber},
        {"ProductURL", &DeviceLayer::DeviceInstanceInfoProvider::GetProductURL},
        {"ProductLabel", &DeviceLayer::DeviceInstanceInfoProvider::GetProductLabel},
        {"SerialNumber", &DeviceLayer::DeviceInstanceInfoProvider::GetSerialNumber},
        {"HardwareVersionString",
         &DeviceLayer::DeviceInstanceInfoProvider::GetHardwareVersionString},
    };
    for (const auto& entry : kTexts) {
        // The getter is told of 64 characters, so the 65th stays zero and ends the text even if
        // the getter fills all its room. Clearing also removes the previous attribute's value.
        memset(value, 0, sizeof(value));
        const CHIP_ERROR err = (provider->*entry.getter)(value, sizeof(value) - 1);
        text.Text(entry.name, err, value);
    }
    uint16_t number = 0;
    CHIP_ERROR err = provider->GetVendorId(number);
    text.Number("VendorID", err, number);
    number = 0;
    err = provider->GetProductId(number);
    text.Number("ProductID", err, number);
    number = 0;
    err = provider->GetHardwareVersion(number);
    text.Number("HardwareVersion", err, number);
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    err = provider->GetManufacturingDate(year, month, day);
    // A failed getter may leave zeros here; Text then prints the error and ignores the formatted
    // date.
    snprintf(value, sizeof(value), "%04u-%02u-%02u", static_cast<unsigned>(year),
             static_cast<unsigned>(month), static_cast<unsigned>(day));
    text.Text("ManufacturingDate", err, value);
    Answer(SimMatterRequestBasicInformation, CHIP_NO_ERROR, sInformation, text.Length());
}

// Commissioning, fabric removal, attestation and basic information send an answer. The session,
// fail-safe, on/off and identify requests do not, and unknown kinds are ignored.
void Carry(const SimMatterRequest& request) {
    switch (request.kind) {
        case SimMatterRequestPaseEstablished:
            SessionEstablished(kSessionTypePase);
            break;
        case SimMatterRequestCaseEstablished:
            SessionEstablished(kSessionTypeCase);
            break;
        case SimMatterRequestCommissioningComplete:
            CommissioningComplete();
            break;
        case SimMatterRequestFailSafeExpired:
            FailSafeExpired();
            break;
        case SimMatterRequestRemoveFabric: {
            const CHIP_ERROR err = Server::GetInstance().GetFabricTable().Delete(
                static_cast<FabricIndex>(request.argument));
            if (err != CHIP_NO_ERROR) {
                ChipLogError(AppServer, "Fabric %lu not removed: %s",
                             static_cast<unsigned long>(request.argument), ErrorStr(err));
            }
            Answer(SimMatterRequestRemoveFabric, err);
            break;
        }
        // Acts on endpoint 1, and an argument other than 0 counts as on.
        case SimMatterRequestOnOff:
            (void)OnOffServer::Instance().setOnOffValue(1, request.argument != 0 ? 1 : 0, false);
            break;
        case SimMatterRequestIdentify:
            (void)app::Clusters::Identify::HandleIdentify(1,
                                                          static_cast<uint16_t>(request.argument));
            break;
        case SimMatterRequestAttestation:
            Attest(request.nonce);
            break;
        case SimMatterRequestBasicInformation:
            ReadBasicInformation();
            break;
        default:
            break;
    }
}

// Empties the whole queue per round, so several requests do not wait 50 ms each. The timer fires
// once per start and is armed again at the end; if that fails, polling stops.
void Poll(System::Layer* layer, void*) {
    SimMatterRequest request{};
    while (sim_matter_controller_take(&request)) {
        Carry(request);
        // Clears the argument and nonce, so that a request which leaves them unset does not
        // inherit the previous values.
        request = SimMatterRequest{};
    }
    const CHIP_ERROR err = layer->StartTimer(kPollInterval, Poll, nullptr);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Controller requests no longer taken: %s", ErrorStr(err));
    }
}

}  // namespace

void Start() {
    if (sim_matter_controller_present()) {
        (void)DeviceLayer::SystemLayer().StartTimer(kPollInterval, Poll, nullptr);
    }
}

// Cancels by the same callback and null context that Start and Poll use; a change there must be
// repeated here.
void Stop() {
    DeviceLayer::SystemLayer().CancelTimer(Poll, nullptr);
}

}  // namespace chip::SimController
