/*
 * Moves stored settings from old keys to their present ones, in numbered groups, and keeps the
 * number of the last finished group in the config store. applyMigrations reads that counter, skips
 * the groups it covers and stores the new number after each group it runs. The key map's group is
 * handed to the key-value store, while the others move single integers that are written under the
 * new key before the old one is cleared. The counter is what keeps a finished group from running
 * again.
 */
#include "platform/zrk/MigrationManager.h"

#include "lib/support/logging/CHIPLogging.h"
#include "platform/zrk/KeyValueStoreManagerImpl.h"
#include "platform/zrk/SilabsConfig.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

using Internal::SilabsConfig;

namespace {

// Group numbers start at 1, because a counter of 0 stands for "none done".
struct Migration {
    uint32_t group;
    void (*migrate)();
};

// Must stay in ascending order: a group listed after a higher number would be skipped as done.
// With a stored counter of 2, groups 3 and 4 run.
constexpr Migration migrationTable[] = {
    {1, MigrateKvsMap},
    {2, MigrateDacProvider},
    {3, MigrateCounterConfigs},
    {4, MigrateHardwareVersion},
};

template <typename T>
void MigrateValue(uint32_t old_key, uint32_t new_key) {
    T value = 0;
    // The old key is cleared only after the new one is written, so a power cut in between leaves
    // the value under both keys and not under neither. A missing old key leaves the new one
    // untouched.
    if (SilabsConfig::ConfigValueExists(old_key) &&
        SilabsConfig::ReadConfigValue(old_key, value) == CHIP_NO_ERROR &&
        SilabsConfig::WriteConfigValue(new_key, value) == CHIP_NO_ERROR) {
        (void)SilabsConfig::ClearConfigValue(old_key);
    }
}

}  // namespace

MigrationManager& MigrationManager::GetMigrationInstance() {
    static MigrationManager sMigrationManager;
    return sMigrationManager;
}

void MigrationManager::applyMigrations() {
    uint32_t completed = 0;
    const CHIP_ERROR err = SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationCounter, completed);
    // A missing counter means that no group has run yet, so all of them are due.
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        completed = 0;
    } else if (err != CHIP_NO_ERROR) {
        // Rerunning moves over values already moved would spoil them.
        ChipLogError(DeviceLayer, "Migration counter unreadable, migrations skipped: %s", ErrorStr(err));
        return;
    }
    for (const Migration& migration : migrationTable) {
        if (migration.group <= completed) {
            continue;
        }
        migration.migrate();
        completed = migration.group;
        // Stored per group, so a cut power never reruns a finished group.
        const CHIP_ERROR stored =
            SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, completed);
        if (stored != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Migration counter not stored, migrations stopped: %s",
                         ErrorStr(stored));
            // Going on would run later groups that the stored counter does not record.
            return;
        }
    }
}

void MigrationManager::MigrateUint16(uint32_t old_key, uint32_t new_key) {
    MigrateValue<uint16_t>(old_key, new_key);
}

void MigrationManager::MigrateUint32(uint32_t old_key, uint32_t new_key) {
    MigrateValue<uint32_t>(old_key, new_key);
}

void MigrateKvsMap() { PersistedStorage::KeyValueStoreManagerImpl::KvsMapMigration(); }

void MigrateDacProvider() {
    constexpr uint32_t kOldCredsKeyBase = Internal::SilabsConfigKey(SilabsConfig::kMatterConfig_KeyBase, 0x21);
    // The eight values keep their offsets: the one at old base + 3 goes to Creds_KeyId + 3.
    for (uint32_t i = 0; i < 8; ++i) {
        MigrationManager::MigrateUint32(kOldCredsKeyBase + i, SilabsConfig::kConfigKey_Creds_KeyId + i);
    }
}

void MigrateCounterConfigs() {
    MigrationManager::MigrateUint32(SilabsConfig::kConfigKey_BootCountLegacy,
                                    SilabsConfig::kConfigKey_BootCount);
    MigrationManager::MigrateUint32(SilabsConfig::kConfigKey_TotalOperationalHoursLegacy,
                                    SilabsConfig::kConfigKey_TotalOperationalHours);
}

void MigrateHardwareVersion() {
    MigrationManager::MigrateUint16(SilabsConfig::kConfigKey_HardwareVersionLegacy,
                                    SilabsConfig::kConfigKey_HardwareVersion);
}

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
