// The Matter server of this node: its fabrics, its commissioning window,
// endpoint 1's light and the storage under them.
#pragma once

#include <stdint.h>

#include "app/server/CommissioningWindowManager.h"
#include "credentials/FabricTable.h"
#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/support/CodeUtils.h"
#include "platform/KvsPersistentStorageDelegate.h"

#ifndef CHIP_PORT
#define CHIP_PORT 5540
#endif
#ifndef CHIP_UDC_PORT
#define CHIP_UDC_PORT 5550
#endif

namespace chip {

struct ServerInitParams {
    uint16_t operationalServicePort = CHIP_PORT;
    uint16_t userDirectedCommissioningPort = CHIP_UDC_PORT;
    PersistentStorageDelegate* persistentStorageDelegate = nullptr;
};

// The parameters of a common device, with the stack's default stores.
class CommonCaseDeviceServerInitParams : public ServerInitParams {
  public:
    // The storage delegate on the platform's key-value store.
    CHIP_ERROR InitializeStaticResourcesBeforeServerInit();
};

class Server {
  public:
    static Server& GetInstance() { return sServer; }

    // On the Matter thread with the stack lock: fabrics and the light's
    // attributes from storage, StartUpOnOff applied, and with no fabric the
    // basic commissioning window opened (its failure fails Init).
    CHIP_ERROR Init(const ServerInitParams& initParams);
    void Shutdown();
    bool IsInitialized() const { return mInitialized; }

    FabricTable& GetFabricTable() { return mFabrics; }
    CommissioningWindowManager& GetCommissioningWindowManager() {
        return mCommissioningWindowManager;
    }
    // Once Init has succeeded.
    PersistentStorageDelegate& GetPersistentStorage() {
        VerifyOrDie(mDeviceStorage != nullptr);
        return *mDeviceStorage;
    }
    uint16_t GetSecuredPort() const { return mOperationalServicePort; }
    uint16_t GetUserDirectedCommissioningPort() const { return mUserDirectedCommissioningPort; }

    // On the Matter thread: deletes all fabrics, then the configuration
    // manager's factory reset.
    void ScheduleFactoryReset();

  private:
    static Server sServer;
    static void FactoryReset(intptr_t arg);

    bool mInitialized = false;
    PersistentStorageDelegate* mDeviceStorage = nullptr;
    FabricTable mFabrics;
    CommissioningWindowManager mCommissioningWindowManager;
    uint16_t mOperationalServicePort = CHIP_PORT;
    uint16_t mUserDirectedCommissioningPort = CHIP_UDC_PORT;
};

}  // namespace chip
