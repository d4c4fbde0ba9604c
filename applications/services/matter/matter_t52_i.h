// The Matter service's object and its operations, for the service's own
// files and tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <app/ConcreteAttributePath.h>
#include <app/clusters/identify-server/identify-server.h>
#include <app/server/Server.h>
#include <credentials/FabricTable.h>
#include <platform/CHIPDeviceEvent.h>

#include "intercom.h"
#include "matter_intercom_frame.h"
#include "qoro/core/qoro_semaphore.h"
#include "status_lights.h"

class ZrkFabricTableDelegate : public chip::FabricTable::Delegate {
  public:
    void OnFabricRemoved(const chip::FabricTable& fabric_table,
                         chip::FabricIndex fabric_index) override;
};

struct MatterSrv {
    MatterSrv();

    bool init();
    void run();
    void deinit();
    void init_internal();

    IntercomChannel* m_intercom_ch = nullptr;
    StatusLights* m_status_lights = nullptr;
    QoroSemaphore* m_initialization_received = nullptr;
    chip::CommonCaseDeviceServerInitParams m_server_init_params;
    ZrkFabricTableDelegate m_fabric_delegate;
    Identify m_identify;

    // Set by the first valid Initialization, in the receive thread: later
    // ones replace nothing that the Matter thread may be reading.
    bool m_initialization_taken = false;
    // Under the stack lock: the server's start has run to its end, so the
    // work that needs it may use it.
    bool m_server_running = false;
    // Frames are too big for the receive thread's stack; each sender has its
    // own (the Matter thread, and the receive thread's PairingCodes).
    MatterIntercomFrame m_tx_frame;
    MatterIntercomFrame m_codes_frame;
};

extern MatterSrv* matter_global_srv;

void matter_handle_frame(const void* data, size_t data_size, void* context);
void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame* frame);
void matter_send_state_update(MatterSrv* srv, bool state);
void matter_send_current_state(MatterSrv* srv);
void matter_send_fabric_count_update(MatterSrv* srv);
void matter_restart_dnssd();
void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t arg);
void matter_start_blinking(Identify* identify);
void matter_stop_blinking(Identify* identify);
