/*
 * Runs an on/off light as a Matter node and keeps a peer on intercom channel 8 informed of its
 * state. Requests enter through matter_handle_frame() on the receive thread: an Initialization or
 * a request for codes is served there, while work on the server is queued to the Matter thread.
 * Attribute changes, device events and fabric removals travel the other way, through
 * matter_send_frame(). The thread calls init() and then run(), which opens the channel, waits for
 * the peer's Initialization, starts the server and enters the event loop. `m_server_running`,
 * guarded by the stack lock, tells both threads whether the server may be used.
 */
#include "matter_t52.h"

#include <string.h>

#include <app-common/zap-generated/attributes/Accessors.h>
#include <app/clusters/on-off-server/on-off-server.h>
#include <app/server/OnboardingCodesUtil.h>
#include <credentials/DeviceAttestationCredsProvider.h>
#include <lib/support/CHIPMem.h>
#include <platform/CommissionableDataProvider.h>
#include <platform/DeviceInfoProvider.h>
#include <platform/DeviceInstanceInfoProvider.h>
#include <platform/PlatformManager.h>

#include "platform/zrk/CommissionableDataProviderImpl.h"
#include "platform/zrk/DeviceInstanceInfoProviderImpl.h"
#include "platform/zrk/ZRKDACProvider.h"
#include "platform/zrk/ZRKDeviceInfoProvider.h"
#include "matter_manual_code.h"
#include "matter_t52_i.h"
#include "platform/zrk/PlatformManagerImpl.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"

#define TAG "MatterSrv"

using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformMgr;
namespace DeviceEventType = chip::DeviceLayer::DeviceEventType;

// Set by matter_srv() before init(). The Identify, fabric and attribute callbacks are not handed
// the service, so they find it here.
MatterSrv* matter_global_srv = nullptr;

namespace {

constexpr chip::EndpointId kLightEndpoint = 1;
// Counted from the opening of the channel. When it runs out, the start fails with
// CHIP_ERROR_TIMEOUT and the server stays down for this run.
constexpr uint32_t kInitializationWaitMs = 5000;
constexpr uint16_t kCommissioningWindowSeconds = 900;
constexpr chip::ClusterId kOnOffCluster = 0x0006;
constexpr chip::AttributeId kOnOffAttribute = 0x0000;
// Operational (CASE) sessions raise the same event, so the session type has to be compared before
// commissioning is reported as started.
constexpr uint8_t kSessionTypePase = 1;
// Orange, for Identify.
constexpr Color kIdentifyColor = {0x00, 0xAA, 0xFF, 0xFF};

unsigned long error_code(CHIP_ERROR error) {
    return static_cast<unsigned long>(error.AsInteger());
}

// Clears the whole frame before setting its type, because the frames are reused. Without this a
// failed Commission answer could still carry the codes of an earlier successful one.
MatterIntercomFrame& fresh_frame(MatterIntercomFrame& frame, MatterIntercomFrameType type) {
    memset(&frame, 0, sizeof(frame));
    frame.type = type;
    return frame;
}

// Work that outside traffic asks for: a full event queue drops it, it never
// stops the node.
void schedule(chip::DeviceLayer::AsyncWorkFunct work, intptr_t arg, const char* what) {
    const CHIP_ERROR error = PlatformMgr().ScheduleWork(work, arg);
    if (error != CHIP_NO_ERROR) {
        QORO_LOG_W(TAG, "%s dropped: 0x%lx", what, error_code(error));
    }
}

// Work queued from the link runs on the Matter thread; without a server
// (its start failed) there is nothing for it to act on.
bool server_running(const char* what) {
    // The callers run from the event loop, which run() enters after init_internal() has ended, so
    // the flag has its final value by then. A request that came during the wait for Initialization
    // stays queued and is judged here.
    if (matter_global_srv == nullptr || !matter_global_srv->m_server_running) {
        QORO_LOG_W(TAG, "%s ignored: the Matter server is not running", what);
        return false;
    }
    return true;
}

// Sends no frame itself. If the value changes, MatterPostAttributeChangeCallback() reports it to
// the peer; setting the value it already has brings no echo.
void matter_switch_state_work(intptr_t on) {
    if (!server_running("SwitchState")) {
        return;
    }
    const chip::CommandId command =
        on ? chip::app::Clusters::OnOff::Commands::On::Id : chip::app::Clusters::OnOff::Commands::Off::Id;
    OnOffServer::Instance().setOnOffValue(kLightEndpoint, command, false);
}

void matter_startup_mode_work(intptr_t mode) {
    if (!server_running("SwitchStartupMode")) {
        return;
    }
    namespace StartUpOnOff = chip::app::Clusters::OnOff::Attributes::StartUpOnOff;
    // Modes up to Toggle have the same numbers as the Matter enum and are cast directly. Anything
    // above, such as 3 or 200, stores null, which in Matter means that the light keeps its
    // previous state at startup.
    if (mode <= MatterSwitchStartupModeToggle) {
        (void)StartUpOnOff::Set(kLightEndpoint,
                                static_cast<chip::app::Clusters::OnOff::StartUpOnOffEnum>(mode));
    } else {
        (void)StartUpOnOff::SetNull(kLightEndpoint);
    }
}

void matter_reset_work(intptr_t) {
    if (!server_running("Reset")) {
        return;
    }
    // This just schedules the reset. The peer learns of its effect later, through
    // OnFabricRemoved() and the fabric count sent from there.
    chip::Server::GetInstance().ScheduleFactoryReset();
}

void matter_open_window_work(intptr_t) {
    if (!server_running("Commissioning window")) {
        return;
    }
    (void)chip::Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
        chip::System::Clock::Seconds16(kCommissioningWindowSeconds),
        chip::CommissioningWindowAdvertisement::kAllSupported);
}

// Runs on the receive thread. The taken flag is set before the providers are written, so a second
// frame cannot change a declaration or version that the Matter thread may already be reading.
void matter_handle_initialization(MatterSrv* srv, const MatterIntercomInitializationFrame& init) {
    if (srv->m_initialization_taken) {
        QORO_LOG_W(TAG, "Initialization frame ignored: one per run");
        return;
    }
    srv->m_initialization_taken = true;
    // The field need not hold a terminator: at most 19 characters count.
    char version[MATTER_HARDWARE_VERSION_STR_SIZE] = {};
    memcpy(version, init.hardware_version_str,
           strnlen(init.hardware_version_str, sizeof(version) - 1));
    // The length was checked before this point: matter_intercom_frame_is_valid_request() refuses
    // declarations over 512 bytes.
    chip::Credentials::ZRK::GetDeviceAttestationCredentialsProvider()->SetCertificationDeclaration(
        init.cd.data, init.cd.length);
    chip::DeviceLayer::ZRK::GetDeviceInstanceInfoProvider()->SetHardwareVersion(
        init.hardware_version_num, version);
    // Must stay after both provider calls: init_internal() wakes on this semaphore and then gives
    // the providers to the server.
    if (qoro_semaphore_release(srv->m_initialization_received) != QoroStatusOk) {
        QORO_LOG_W(TAG, "Initialization came after the wait: the server starts with the next boot");
    }
}

// Answers directly from the receive thread, so the peer gets a reply even while init_internal() is
// still waiting. It fills `m_codes_frame` because the Matter thread may be using `m_tx_frame`.
// Without a running server the cleared frame goes out as it is: success 0 and both texts empty.
void matter_answer_commission(MatterSrv* srv) {
    MatterIntercomFrame& frame = fresh_frame(srv->m_codes_frame, MatterIntercomFrameTypePairingCodes);
    MatterIntercomPairingCodesFrame& codes = frame.codes;
    // Covers both the running flag, which init_internal() sets under the same lock, and the calls
    // into the stack from a thread that is not its own.
    PlatformMgr().LockChipStack();
    if (srv->m_server_running) {
        const chip::RendezvousInformationFlags on_network(chip::RendezvousInformationFlag::kOnNetwork);
        chip::MutableCharSpan qr_code(codes.qr_code, sizeof(codes.qr_code));
        chip::MutableCharSpan manual_code(codes.manual_code, sizeof(codes.manual_code));
        const bool qr_ok = GetQRCode(qr_code, on_network) == CHIP_NO_ERROR;
        const bool manual_ok = GetManualPairingCode(manual_code, on_network) == CHIP_NO_ERROR;
        codes.success = qr_ok && manual_ok ? 1 : 0;
        // The hyphenation below treats a missing terminator as fatal, so the last byte of each
        // field is forced to zero. Shorter texts already end in zeros from the cleared frame.
        codes.qr_code[sizeof(codes.qr_code) - 1] = '\0';
        codes.manual_code[sizeof(codes.manual_code) - 1] = '\0';
        // Turns "34970112332" into "3497-011-2332" in place. An empty field is left alone, but a
        // length other than 11 or 21 halts the firmware.
        matter_hyphenate_manual_code(codes.manual_code, sizeof(codes.manual_code));
    } else {
        QORO_LOG_W(TAG, "Commission before the server runs: no pairing codes");
    }
    // Sent before the lock is released, so it cannot overlap with the frames that init_internal()
    // sends under the same lock.
    matter_send_frame(srv, &frame);
    PlatformMgr().UnlockChipStack();
}

// Fills `m_tx_frame`, so it belongs to the Matter thread; the receive thread must not call it.
void matter_send_commission_status(MatterSrv* srv, MatterCommissioningStatus status) {
    MatterIntercomFrame& frame = fresh_frame(srv->m_tx_frame, MatterIntercomFrameTypeCommissionStatus);
    frame.commission_status.status = status;
    matter_send_frame(srv, &frame);
}

}  // namespace

// Blocks until the link has taken the frame or failed. Callers get no result: a channel that is
// not open or a short send is logged and the frame is lost, with no retry. The caller's frame must
// stay unchanged until this returns.
void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame* frame) {
    qoro_check(srv != nullptr);
    qoro_check(frame != nullptr);
    if (srv->m_intercom_ch == nullptr) {
        QORO_LOG_W(TAG, "Frame of type %u dropped: channel 8 is not open", frame->type);
        return;
    }
    const size_t sent = intercom_tx(srv->m_intercom_ch, frame, sizeof(*frame), QoroWaitForever);
    if (sent != sizeof(*frame)) {
        // The link failed for good; the node goes on serving over Wi-Fi.
        QORO_LOG_E(TAG, "Frame of type %u not sent (%u of %u bytes)", frame->type,
                   static_cast<unsigned>(sent), static_cast<unsigned>(sizeof(*frame)));
    }
}

void matter_send_state_update(MatterSrv* srv, bool state) {
    MatterIntercomFrame& frame = fresh_frame(srv->m_tx_frame, MatterIntercomFrameTypeSwitchState);
    frame.switch_state.state = state ? MatterSwitchStateOn : MatterSwitchStateOff;
    matter_send_frame(srv, &frame);
}

// Tells the peer the value the server came up with, since no attribute change need happen at
// start. If the attribute cannot be read, nothing is sent.
void matter_send_current_state(MatterSrv* srv) {
    bool value = false;
    if (OnOffServer::Instance().getOnOffValue(kLightEndpoint, &value) ==
        chip::Protocols::InteractionModel::Status::Success) {
        matter_send_state_update(srv, value);
    }
}

// Reads the table at the moment of the call, so it has to follow the change it reports.
void matter_send_fabric_count_update(MatterSrv* srv) {
    MatterIntercomFrame& frame = fresh_frame(srv->m_tx_frame, MatterIntercomFrameTypeFabricCountUpdate);
    frame.fabric_count.fabric_count =
        static_cast<uint8_t>(chip::Server::GetInstance().GetFabricTable().FabricCount());
    matter_send_frame(srv, &frame);
}

// Posts an event instead of restarting directly, so the restart happens in the event loop after
// the handler or delegate that asked for it has returned. If the queue is full the request is
// logged and lost.
void matter_restart_dnssd() {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kDnssdRestartNeeded;
    const CHIP_ERROR error = PlatformMgr().PostEvent(&event);
    if (error != CHIP_NO_ERROR) {
        QORO_LOG_W(TAG, "DNS-SD restart dropped: 0x%lx", error_code(error));
    }
}

// Registered by init_internal() with the service as `arg`. It fills `m_tx_frame`, which is fine on
// the Matter thread, where device events are delivered.
void matter_device_event(const ChipDeviceEvent* event, intptr_t arg) {
    auto* srv = reinterpret_cast<MatterSrv*>(arg);
    qoro_check(srv != nullptr);
    switch (event->Type) {
        case DeviceEventType::kSecureSessionEstablished:
            if (event->SecureSessionEstablished.SessionType == kSessionTypePase) {
                QORO_LOG_D(TAG, "PASE established");
                matter_send_commission_status(srv, MatterCommissioningStatusStarted);
            }
            break;
        case DeviceEventType::kFailSafeTimerExpired:
            QORO_LOG_D(TAG, "Fail-safe expired");
            matter_send_commission_status(srv, MatterCommissioningStatusFailed);
            break;
        // The peer gets the Complete status first and the new fabric count second; the tests hold
        // this order.
        case DeviceEventType::kCommissioningComplete:
            QORO_LOG_D(TAG, "Commissioning complete");
            matter_restart_dnssd();
            matter_send_commission_status(srv, MatterCommissioningStatusComplete);
            matter_send_fabric_count_update(srv);
            break;
        default:
            break;
    }
}

// Called by the Identify cluster while its time runs. The global is set long before the server can
// reach this.
void matter_start_blinking(Identify* identify) {
    qoro_check(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetBlink,
                             kIdentifyColor);
}

void matter_stop_blinking(Identify* identify) {
    qoro_check(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetOff,
                             kIdentifyColor);
}

// The fabric has already left the table here, so the count sent is the one after the removal.
// DNS-SD is restarted because the node advertises an operational service per fabric.
void ZrkFabricTableDelegate::OnFabricRemoved(const chip::FabricTable&, chip::FabricIndex) {
    matter_restart_dnssd();
    matter_send_fabric_count_update(matter_global_srv);
}

// The SDK's hook for attribute changes, whoever made them. That is why a switch by a Matter
// controller and one by the peer both come back as SwitchState.
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& path, uint8_t,
                                       uint16_t, uint8_t* value) {
    MatterSrv* srv = matter_global_srv;
    // Attributes can change before the service exists or its channel is open. Such a change is
    // skipped, and init_internal() sends the current state later anyway.
    if (srv == nullptr || srv->m_intercom_ch == nullptr) {
        return;
    }
    if (path.mClusterId == kOnOffCluster && path.mAttributeId == kOnOffAttribute) {
        matter_send_state_update(srv, *value != 0);
    }
}

// Entry point for channel 8, on the receive thread. It must not touch the server's data without
// the stack lock, hence the queued work.
void matter_handle_frame(const void* data, size_t data_size, void* context) {
    qoro_check(data != nullptr);
    qoro_check(context != nullptr);
    auto* srv = static_cast<MatterSrv*>(context);
    // Has to come before the cast: it guarantees a whole frame, a type the peer may send and a
    // bounded declaration length.
    if (!matter_intercom_frame_is_valid_request(data, data_size)) {
        QORO_LOG_W(TAG, "Malformed frame dropped (%u bytes, type %u)",
                   static_cast<unsigned>(data_size), *static_cast<const uint8_t*>(data));
        return;
    }
    const auto* frame = static_cast<const MatterIntercomFrame*>(data);
    switch (frame->type) {
        case MatterIntercomFrameTypeInitialization:
            QORO_LOG_D(TAG, "Initialization frame");
            matter_handle_initialization(srv, frame->initialization);
            break;
        case MatterIntercomFrameTypeSwitchState:
            QORO_LOG_D(TAG, "SwitchState frame");
            // Just the exact On value gives 1. Off, Unknown and stray values such as 200 give 0
            // and switch the light off.
            schedule(matter_switch_state_work, frame->switch_state.state == MatterSwitchStateOn,
                     "SwitchState");
            break;
        case MatterIntercomFrameTypeSwitchStartupMode:
            QORO_LOG_D(TAG, "SwitchStartupMode frame");
            schedule(matter_startup_mode_work, frame->startup.mode, "SwitchStartupMode");
            break;
        case MatterIntercomFrameTypeReset:
            QORO_LOG_D(TAG, "Reset frame");
            schedule(matter_reset_work, 0, "Reset");
            break;
        case MatterIntercomFrameTypeCommission:
            QORO_LOG_D(TAG, "Commission frame");
            // Opening the window waits for the event loop, but the codes do not depend on it. The
            // answer goes out even if this work is dropped.
            schedule(matter_open_window_work, 0, "Commissioning window");
            matter_answer_commission(srv);
            break;
        default:
            break;
    }
}

MatterSrv::MatterSrv()
    : m_identify(kLightEndpoint, matter_start_blinking, matter_stop_blinking,
                 chip::app::Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator, nullptr,
                 chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
                 chip::app::Clusters::Identify::EffectVariantEnum::kDefault) {
    m_status_lights = static_cast<StatusLights*>(qoro_record_open("status_lights"));
    // Starts with nothing to acquire, so init_internal() sleeps until an Initialization frame has
    // been handled.
    m_initialization_received = qoro_semaphore_alloc(1, 0);
    qoro_check(m_initialization_received != nullptr);
    memset(&m_tx_frame, 0, sizeof(m_tx_frame));
    memset(&m_codes_frame, 0, sizeof(m_codes_frame));
}

// The memory layer comes first because the stack allocates from it. On false, matter_srv() skips
// run() and goes straight to deinit().
bool MatterSrv::init() {
    CHIP_ERROR error = chip::Platform::MemoryInit(nullptr, 0);
    if (error == CHIP_NO_ERROR) {
        error = PlatformMgr().InitChipStack();
    }
    if (error != CHIP_NO_ERROR) {
        QORO_LOG_E(TAG, "Early initialization failed: 0x%lx", error_code(error));
        return false;
    }
    return true;
}

// The event loop is entered even when the server failed to start, so queued requests are still
// taken and logged as ignored.
void MatterSrv::run() {
    init_internal();
    chip::DeviceLayer::PlatformMgrImpl().RunEventLoop();
}

void MatterSrv::deinit() {
    chip::DeviceLayer::PlatformMgrImpl()._Shutdown();
    PlatformMgr().ClearInitialized();
    // Parks the thread instead of returning. The service object is not freed, as the global and
    // the intercom callback may still point to it.
    qoro_thread_suspend(qoro_thread_get_current_id());
}

// Opens the channel, waits, then starts the server under the stack lock. `error` carries the first
// failure through the stages: each later stage is skipped, and control still reaches the one
// unlock.
void MatterSrv::init_internal() {
    auto* intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    // Must precede the wait, because the awaited Initialization arrives over this channel.
    m_intercom_ch = intercom_channel_open(intercom, IntercomChannelIdMatter, matter_handle_frame, this);
    // Not under the stack lock: a Commission frame, the Wi-Fi service's
    // report and the key map's cleanup must not wait behind this.
    CHIP_ERROR error = CHIP_NO_ERROR;
    if (qoro_semaphore_acquire(m_initialization_received, qoro_ms_to_ticks(kInitializationWaitMs)) !=
        QoroStatusOk) {
        error = CHIP_ERROR_TIMEOUT;
    }
    PlatformMgr().LockChipStack();
    if (error == CHIP_NO_ERROR) {
        // The four providers go in before Server::Init(), which reads device data, commissioning
        // parameters and attestation credentials through them.
        chip::DeviceLayer::SetDeviceInfoProvider(chip::DeviceLayer::ZRK::GetDeviceInfoProvider());
        chip::DeviceLayer::SetDeviceInstanceInfoProvider(
            chip::DeviceLayer::ZRK::GetDeviceInstanceInfoProvider());
        chip::DeviceLayer::SetCommissionableDataProvider(
            chip::DeviceLayer::ZRK::GetCommissionableDataProvider());
        chip::Credentials::SetDeviceAttestationCredentialsProvider(
            chip::Credentials::ZRK::GetDeviceAttestationCredentialsProvider());
        error = m_server_init_params.InitializeStaticResourcesBeforeServerInit();
    }
    if (error == CHIP_NO_ERROR) {
        error = chip::Server::GetInstance().Init(m_server_init_params);
    }
    if (error == CHIP_NO_ERROR) {
        // The persistent storage belongs to the server, so it can be handed on after Init() has
        // succeeded and not earlier.
        chip::DeviceLayer::ZRK::GetDeviceInfoProvider()->SetStorageDelegate(
            &chip::Server::GetInstance().GetPersistentStorage());
        PlatformMgr().AddEventHandler(matter_device_event, reinterpret_cast<intptr_t>(this));
        chip::Server::GetInstance().GetFabricTable().AddFabricDelegate(&m_fabric_delegate);
        // From here on a Commission frame gets real codes; the receive thread sees the change once
        // the lock is released.
        m_server_running = true;
        matter_send_current_state(this);
        matter_send_fabric_count_update(this);
        // Sent last, so that the peer already has the switch state and fabric count when it hears
        // that the node is ready.
        MatterIntercomFrame& ready = fresh_frame(m_tx_frame, MatterIntercomFrameTypeBackendReady);
        matter_send_frame(this, &ready);
    }
    PlatformMgr().UnlockChipStack();
    if (error != CHIP_NO_ERROR) {
        QORO_LOG_E(TAG, "Initialization failed: 0x%lx", error_code(error));
    }
}

extern "C" int32_t matter_srv(void*) {
    auto* srv = new MatterSrv;
    qoro_check(srv != nullptr);
    // Must be set before init() and run(), because callbacks and queued work look the service up
    // through it.
    matter_global_srv = srv;
    if (srv->init()) {
        srv->run();
    }
    srv->deinit();
    return 0;
}
