/*
 * Brings the device's server up and down around one static Server object. Storage is prepared
 * first and passed in through the init parameters; Init then starts the fabric table, the on/off
 * attributes, a commissioning window if needed, and the controller. Shutdown undoes these steps in
 * reverse order. A factory reset is queued on the platform manager and does not run in the caller.
 */
#include "app/server/Server.h"

#include "controller_poll_i.h"
#include "lib/support/CodeUtils.h"
#include "on_off_server_i.h"
#include "platform/ConfigurationManager.h"
#include "platform/KeyValueStoreManager.h"
#include "platform/PlatformManager.h"

namespace chip {

Server Server::sServer;

CHIP_ERROR CommonCaseDeviceServerInitParams::InitializeStaticResourcesBeforeServerInit() {
    // A function-local static lives until the program ends, so the pointer stored in the
    // parameters stays valid after they are gone.
    static KvsPersistentStorageDelegate sKvsPersistentStorageDelegate;
    ReturnErrorOnFailure(
        sKvsPersistentStorageDelegate.Init(&DeviceLayer::PersistedStorage::KeyValueStoreMgr()));
    // Set only once the delegate is ready; Server::Init refuses a null pointer here.
    persistentStorageDelegate = &sKvsPersistentStorageDelegate;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Server::Init(const ServerInitParams& initParams) {
    assertChipStackLockedByCurrentThread();
    // A second Init needs a Shutdown in between.
    VerifyOrReturnError(!mInitialized, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(initParams.persistentStorageDelegate != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    mDeviceStorage = initParams.persistentStorageDelegate;
    mOperationalServicePort = initParams.operationalServicePort;
    mUserDirectedCommissioningPort = initParams.userDirectedCommissioningPort;

    ReturnErrorOnFailure(mFabrics.Init(mDeviceStorage));
    app::Clusters::OnOff::Internal::StartAttributes(mDeviceStorage);
    // With no fabric, nobody could reach the device to commission it, so a window is opened at
    // once. With one or more fabrics this is skipped.
    if (mFabrics.FabricCount() == 0) {
        const CHIP_ERROR err = mCommissioningWindowManager.OpenBasicCommissioningWindow();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(AppServer, "Server not started: no commissioning window: %s",
                         ErrorStr(err));
            // Undoes the steps above, latest first, so that Init can be called again.
            app::Clusters::OnOff::Internal::StopAttributes();
            mFabrics.Shutdown();
            mDeviceStorage = nullptr;
            return err;
        }
    }
    SimController::Start();
    mInitialized = true;
    ChipLogProgress(AppServer, "Server initialized: %u fabric(s), operational port %u",
                    static_cast<unsigned>(mFabrics.FabricCount()),
                    static_cast<unsigned>(mOperationalServicePort));
    return CHIP_NO_ERROR;
}

void Server::Shutdown() {
    if (!mInitialized) {
        return;
    }
    SimController::Stop();
    mCommissioningWindowManager.CloseCommissioningWindow();
    app::Clusters::OnOff::Internal::StopAttributes();
    mFabrics.Shutdown();
    mDeviceStorage = nullptr;
    mInitialized = false;
}

void Server::ScheduleFactoryReset() {
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleWork(FactoryReset, 0);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Factory reset not scheduled: %s", ErrorStr(err));
    }
}

// Static, to fit the work callback's signature, hence the use of sServer; the argument is unused.
void Server::FactoryReset(intptr_t) {
    sServer.mFabrics.DeleteAllFabrics();
    DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
}

}  // namespace chip
