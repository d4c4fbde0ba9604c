// One-time moves of Matter settings from older key positions, run once per
// start and remembered by a counter.
#pragma once

#include <stdint.h>

namespace chip {
namespace DeviceLayer {
namespace Silabs {

class MigrationManager {
public:
    static MigrationManager& GetMigrationInstance();

    void applyMigrations();

    static void MigrateUint16(uint32_t old_key, uint32_t new_key);
    static void MigrateUint32(uint32_t old_key, uint32_t new_key);

private:
    MigrationManager() = default;
};

// The migrations, by group.
void MigrateKvsMap();
void MigrateDacProvider();
void MigrateCounterConfigs();
void MigrateHardwareVersion();

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
