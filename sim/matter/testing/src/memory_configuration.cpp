/*
 * Supplies ConfigurationMgr() with a manager that keeps nothing but the operational hours, held in
 * an optional that tests can also reach directly. Init succeeds, while the other stored values
 * answer as unsupported. The hours and the failure switch last for the whole process, so a test
 * that needs a fresh start must reset both.
 */
#include "sim/matter/memory_configuration.h"

#include "platform/ConfigurationManager.h"

namespace sim::matter {
namespace {

bool fail_read = false;

class MemoryConfiguration final : public chip::DeviceLayer::ConfigurationManager {
public:
    CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t*) override { return Unsupported(); }
    CHIP_ERROR GetSoftwareVersionString(char*, size_t) override { return Unsupported(); }
    CHIP_ERROR GetSoftwareVersion(uint32_t&) override { return Unsupported(); }
    CHIP_ERROR StoreSerialNumber(const char*, size_t) override { return Unsupported(); }
    CHIP_ERROR StoreManufacturingDate(const char*, size_t) override { return Unsupported(); }
    CHIP_ERROR StoreHardwareVersion(uint16_t) override { return Unsupported(); }
    CHIP_ERROR GetUniqueId(char*, size_t) override { return Unsupported(); }
    CHIP_ERROR StoreUniqueId(const char*, size_t) override { return Unsupported(); }
    CHIP_ERROR GetRebootCount(uint32_t&) override { return Unsupported(); }
    CHIP_ERROR GetTotalOperationalHours(uint32_t& hours) override {
        // Only reads fail: a store still succeeds meanwhile, and its value is there once the
        // switch is off again. The caller's variable is not written.
        if (fail_read) {
            return CHIP_ERROR_INTERNAL;
        }
        // Hours never stored read as 0 with success. The caller cannot tell that from a stored 0,
        // but a test can, by looking at the optional.
        hours = memory_operational_hours().value_or(0);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreTotalOperationalHours(uint32_t hours) override {
        // Storing 0 also fills the optional, so it then counts as stored.
        memory_operational_hours() = hours;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetBootReason(uint32_t&) override { return Unsupported(); }
    CHIP_ERROR GetRegulatoryLocation(uint8_t&) override { return Unsupported(); }
    CHIP_ERROR StoreRegulatoryLocation(uint8_t) override { return Unsupported(); }
    CHIP_ERROR GetCountryCode(char*, size_t, size_t&) override { return Unsupported(); }
    CHIP_ERROR StoreCountryCode(const char*, size_t) override { return Unsupported(); }
    CHIP_ERROR GetFailSafeArmed(bool&) override { return Unsupported(); }
    CHIP_ERROR SetFailSafeArmed(bool) override { return Unsupported(); }
    void InitiateFactoryReset() override {}
    bool CanFactoryReset() override { return false; }
    CHIP_ERROR ReadPersistedStorageValue(uint32_t, uint32_t&) override { return Unsupported(); }
    CHIP_ERROR WritePersistedStorageValue(uint32_t, uint32_t) override { return Unsupported(); }
    void RunConfigUnitTest() override {}

private:
    static CHIP_ERROR Unsupported() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
};

}  // namespace

// The reference lets a test seed a value before the manager reads it, or call reset() to return to
// the never-stored state.
std::optional<uint32_t>& memory_operational_hours() {
    static std::optional<uint32_t> hours;
    return hours;
}

void fail_operational_hours_read(bool fail) { fail_read = fail; }

}  // namespace sim::matter

namespace chip::DeviceLayer {

// One instance, built at the first call, serves all callers. It has no data members, so its state
// is reset through the functions above.
ConfigurationManager& ConfigurationMgr() {
    static sim::matter::MemoryConfiguration configuration;
    return configuration;
}

}  // namespace chip::DeviceLayer
