// Endpoint 1's On/Off cluster: OnOff and StartUpOnOff, kept in the stack's
// storage as one byte each (StartUpOnOff null as 0xFF, as a nullable enum8).
#include <stdio.h>

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app/clusters/on-off-server/on-off-server.h"
#include "app/util/generic-callbacks.h"
#include "lib/support/CodeUtils.h"
#include "on_off_server_i.h"

using chip::EndpointId;
using chip::app::Clusters::OnOff::StartUpOnOffEnum;
using chip::app::DataModel::Nullable;
using chip::Protocols::InteractionModel::Status;

namespace {

constexpr EndpointId kLightEndpoint = 1;
constexpr chip::ClusterId kOnOffCluster = chip::app::Clusters::OnOff::Id;
constexpr chip::AttributeId kOnOffAttribute = chip::app::Clusters::OnOff::Attributes::OnOff::Id;
constexpr chip::AttributeId kStartUpOnOffAttribute =
    chip::app::Clusters::OnOff::Attributes::StartUpOnOff::Id;
constexpr uint8_t kNullEnum8 = 0xFF;
constexpr uint8_t kBooleanType = 0x10;
constexpr uint8_t kEnum8Type = 0x30;

// The state in memory, which reads are answered from; storage is read only at start. With null
// storage the values still work but are not kept.
struct LightAttributes {
    chip::PersistentStorageDelegate* storage = nullptr;
    bool onOff = false;
    Nullable<StartUpOnOffEnum> startUpOnOff;
};
LightAttributes sLight;

void AttributeKey(chip::AttributeId attribute,
                  char (&key)[chip::PersistentStorageDelegate::kKeyLengthMax + 1]) {
    // All parts are in hex, so StartUpOnOff gives "g/a/1/6/4003". Both loading and storing build
    // their key here, so they cannot drift apart.
    snprintf(key, sizeof(key), "g/a/%x/%lx/%lx", static_cast<unsigned>(kLightEndpoint),
             static_cast<unsigned long>(kOnOffCluster), static_cast<unsigned long>(attribute));
}

bool LoadByte(chip::AttributeId attribute, uint8_t& value) {
    if (sLight.storage == nullptr) {
        return false;
    }
    char key[chip::PersistentStorageDelegate::kKeyLengthMax + 1];
    AttributeKey(attribute, key);
    uint16_t size = 1;
    // A stored value that is not exactly one byte is treated as absent. The output counts only
    // when this returns true.
    return sLight.storage->SyncGetKeyValue(key, &value, size) == CHIP_NO_ERROR && size == 1;
}

void StoreByte(chip::AttributeId attribute, uint8_t value) {
    if (sLight.storage == nullptr) {
        return;
    }
    char key[chip::PersistentStorageDelegate::kKeyLengthMax + 1];
    AttributeKey(attribute, key);
    const CHIP_ERROR err = sLight.storage->SyncSetKeyValue(key, &value, 1);
    // A failed write is only logged: the new value stays in force, but a restart brings back the
    // old one.
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "Attribute 0x%lx not stored: %s", static_cast<unsigned long>(attribute),
                     chip::ErrorStr(err));
    }
}

uint8_t EncodeStartUp(const Nullable<StartUpOnOffEnum>& value) {
    // Null has no enum value of its own, so it is checked first; Value() may be used only on a
    // non-null value.
    return value.IsNull() ? kNullEnum8 : static_cast<uint8_t>(value.Value());
}

void Changed(chip::AttributeId attribute, uint8_t type, uint8_t value) {
    // Passes the address of the local parameter, so the hook must copy the byte if it needs it
    // after returning.
    MatterPostAttributeChangeCallback(
        chip::app::ConcreteAttributePath(kLightEndpoint, kOnOffCluster, attribute), type, 1,
        &value);
}

Status SetStartUp(EndpointId endpoint, const Nullable<StartUpOnOffEnum>& value) {
    VerifyOrReturnValue(endpoint == kLightEndpoint, Status::UnsupportedEndpoint);
    // Setting the same value again, null included, causes no storage write and no callback.
    if (value == sLight.startUpOnOff) {
        return Status::Success;
    }
    // Memory is updated before the hook runs, so a hook that reads the attribute gets the new
    // value.
    sLight.startUpOnOff = value;
    StoreByte(kStartUpOnOffAttribute, EncodeStartUp(value));
    Changed(kStartUpOnOffAttribute, kEnum8Type, EncodeStartUp(value));
    return Status::Success;
}

}  // namespace

// The application's hook; this default does nothing.
__attribute__((weak)) void MatterPostAttributeChangeCallback(
    const chip::app::ConcreteAttributePath&, uint8_t, uint16_t, uint8_t*) {}

OnOffServer& OnOffServer::Instance() {
    static OnOffServer instance;
    return instance;
}

Status OnOffServer::setOnOffValue(EndpointId endpoint, chip::CommandId command, bool) {
    namespace Commands = chip::app::Clusters::OnOff::Commands;
    // The unnamed bool parameter has no influence on the result.
    VerifyOrReturnValue(endpoint == kLightEndpoint, Status::UnsupportedEndpoint);
    bool value = false;
    if (command == Commands::On::Id) {
        value = true;
    } else if (command == Commands::Toggle::Id) {
        // Toggle is resolved to a definite value here, so the steps below treat all three commands
        // alike.
        value = !sLight.onOff;
    } else if (command != Commands::Off::Id) {
        return Status::UnsupportedCommand;
    }
    // On for a light that is already on succeeds without a write or a callback.
    if (value == sLight.onOff) {
        return Status::Success;
    }
    sLight.onOff = value;
    StoreByte(kOnOffAttribute, value ? 1 : 0);
    ChipLogProgress(Zcl, "Endpoint %u light %s", static_cast<unsigned>(endpoint),
                    value ? "on" : "off");
    Changed(kOnOffAttribute, kBooleanType, value ? 1 : 0);
    return Status::Success;
}

Status OnOffServer::getOnOffValue(EndpointId endpoint, bool* currentOnOffValue) {
    VerifyOrReturnValue(endpoint == kLightEndpoint, Status::UnsupportedEndpoint);
    // A null output pointer gives Failure rather than a crash.
    VerifyOrReturnValue(currentOnOffValue != nullptr, Status::Failure);
    *currentOnOffValue = sLight.onOff;
    return Status::Success;
}

namespace chip::app::Clusters::OnOff {

namespace Attributes::OnOff {
Status Get(EndpointId endpoint, bool* value) {
    return OnOffServer::Instance().getOnOffValue(endpoint, value);
}
}  // namespace Attributes::OnOff

namespace Attributes::StartUpOnOff {
Status Get(EndpointId endpoint, Nullable<StartUpOnOffEnum>& value) {
    VerifyOrReturnValue(endpoint == kLightEndpoint, Status::UnsupportedEndpoint);
    value = sLight.startUpOnOff;
    return Status::Success;
}
Status Set(EndpointId endpoint, StartUpOnOffEnum value) {
    // Rejects values above kToggle before they reach storage. This comes before the endpoint
    // check, so a bad value on a wrong endpoint gives ConstraintError.
    VerifyOrReturnValue(
        static_cast<uint8_t>(value) <= static_cast<uint8_t>(StartUpOnOffEnum::kToggle),
        Status::ConstraintError);
    return SetStartUp(endpoint, Nullable<StartUpOnOffEnum>(value));
}
Status SetNull(EndpointId endpoint) {
    // A default-constructed Nullable is null, so this takes the same path as Set but has no range
    // to check.
    return SetStartUp(endpoint, Nullable<StartUpOnOffEnum>());
}
}  // namespace Attributes::StartUpOnOff

namespace Internal {

void StartAttributes(PersistentStorageDelegate* storage) {
    // Drops the state of an earlier run. The storage pointer must be set before the loads below,
    // which return false without it.
    sLight = LightAttributes();
    sLight.storage = storage;
    uint8_t stored = 0;
    // A missing or unreadable value counts as off.
    const bool was = LoadByte(kOnOffAttribute, stored) && stored != 0;
    // Null is stored as 0xFF, which is above kToggle, so it fails this test and the attribute
    // stays null, as it does when nothing is stored.
    if (LoadByte(kStartUpOnOffAttribute, stored) &&
        stored <= static_cast<uint8_t>(StartUpOnOffEnum::kToggle)) {
        sLight.startUpOnOff.SetNonNull(static_cast<StartUpOnOffEnum>(stored));
    }
    // With a null StartUpOnOff the light comes back as it was.
    bool now = was;
    if (!sLight.startUpOnOff.IsNull()) {
        switch (sLight.startUpOnOff.Value()) {
            case StartUpOnOffEnum::kOff:
                now = false;
                break;
            case StartUpOnOffEnum::kOn:
                now = true;
                break;
            // The range check above leaves only toggle for this case: a light that was on starts
            // off.
            default:
                now = !was;
                break;
        }
    }
    sLight.onOff = now;
    // Storing the result is what makes toggle alternate: on, off, on over three starts. An
    // unchanged value saves the write, and the change hook is not called at start.
    if (now != was) {
        StoreByte(kOnOffAttribute, now ? 1 : 0);
    }
}

void StopAttributes() {
    // Later changes still take effect in memory and reach the hook, but StoreByte skips them.
    sLight.storage = nullptr;
}

}  // namespace Internal
}  // namespace chip::app::Clusters::OnOff
