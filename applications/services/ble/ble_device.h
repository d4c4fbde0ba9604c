/*
 * The local Bluetooth LE peripheral as the worker sees it: its address and
 * state, the one connection it holds, the MTU, the bond, the GATT registry,
 * the advertising set, and the transmitter and receiver that relay
 * characteristic traffic. Worker thread, except register_service, set_name,
 * is_paired, send_data and receive_confirm, which the front end calls.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble_advertising.h"
#include "ble_gatt_db.h"
#include "ble_receiver.h"
#include "ble_security.h"
#include "ble_service_registry.h"
#include "ble_transmitter.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_string.h"
#include "rsi_ble_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_DEVICE_ADDRESS_SIZE 6u
#define BLE_DEVICE_FEATURES_SIZE 8u
#define BLE_DEVICE_INITIAL_MTU 240u
/* The ATT minimum: a smaller MTU from the processor counts as this. */
#define BLE_DEVICE_MIN_MTU 23u

typedef enum : uint8_t {
    BleDeviceRoleUnknown = 0,
    BleDeviceRoleRemote = 1,
    BleDeviceRoleCentral = 2,
    BleDeviceRoleCount = 3,
} BleDeviceRole;

typedef enum : uint8_t {
    BleDeviceAddressTypeUnknown = 0,
    BleDeviceAddressTypeOrigin = 1,
    BleDeviceAddressTypeResolvable = 2,
    BleDeviceAddressTypeCount = 3,
} BleDeviceAddressType;

typedef enum : uint8_t {
    BleDeviceFeaturesLEEncryption = 0,
    BleDeviceFeaturesConnectionParametersRequestProcedure = 1,
    BleDeviceFeaturesExtendedRejectIndication = 2,
    BleDeviceFeaturesPeripheralInitiatedFeaturesExchange = 3,
    BleDeviceFeaturesLEPing = 4,
    BleDeviceFeaturesLEDataPacketLengthExtension = 5,
    BleDeviceFeaturesLLPrivacy = 6,
    BleDeviceFeaturesExtendedScanningFilterPolicies = 7,
    BleDeviceFeaturesLE2MPhy = 8,
    BleDeviceFeaturesStableModulationIndexTransmitter = 9,
    BleDeviceFeaturesStableModulationIndexReceiver = 10,
    BleDeviceFeaturesLECodedPhy = 11,
    BleDeviceFeaturesLEExtendedAdvertising = 12,
    BleDeviceFeaturesLEPeriodicAdvertising = 13,
    BleDeviceFeaturesChannelSelectionAlgorithm2 = 14,
    BleDeviceFeaturesLEPowerClass1 = 15,
} BleDeviceFeatures;

typedef enum : uint8_t {
    BleDeviceStateIdle = 0,
    BleDeviceStateAdvertising = 1,
    BleDeviceStateConnected = 2,
    BleDeviceStateStopping = 3,
    BleDeviceStateForgetting = 4,
    BleDeviceStateError = 5,
} BleDeviceState;

typedef struct {
    BleDeviceRole role;
    BleDeviceAddressType addr_type;
    uint8_t dev_addr[BLE_DEVICE_ADDRESS_SIZE];
    uint8_t resolvable_addr[BLE_DEVICE_ADDRESS_SIZE];
    uint8_t features[BLE_DEVICE_FEATURES_SIZE];
} BleDeviceBase;

typedef struct BleConnectionContext BleConnectionContext;
typedef void (*BleConnectionUpdateParametersDoneCallback)(void* context);

typedef struct {
    BleDeviceBase* base;
    BleDeviceState state;
    uint16_t mtu_size;
    uint16_t max_payload_size;
    BleConnectionContext* connection;
    BleDeviceBase* peer;
    BleServiceRegistry* registry;
    BleSecurityData* security_data;
    BleAdvertiseContext* advertise;
    BleTransmitter* transmitter;
    BleReceiverContext* receiver;
    BleConnectionUpdateParametersDoneCallback update_done_cb;
    void* update_done_context;
    /* Held briefly: the front end's sends and confirmations read the peer
     * and the receiver, which the worker frees at a disconnection. */
    QoroMutex* link_lock;
    /* Given by a name change while advertising; the worker's loop restarts. */
    QoroSemaphore* restart_sem;
    QoroEventLoop* event_loop;
} BleDevice;

BleDeviceBase* ble_device_base_alloc(BleDeviceRole role);
void ble_device_base_free(BleDeviceBase* base);
const uint8_t* ble_device_base_get_address(const BleDeviceBase* base, BleDeviceAddressType type);
void ble_device_base_set_address(BleDeviceBase* base, BleDeviceAddressType type,
                                 const uint8_t* addr);
/* Appends "11:22:33:44:55:66" for the stored bytes 66 55 44 33 22 11. */
void ble_device_base_format_address(const BleDeviceBase* base, BleDeviceAddressType type,
                                    QoroString* output);
void ble_device_base_set_features(BleDeviceBase* base, const uint8_t* features);
bool ble_device_base_is_feature_supported(const BleDeviceBase* base, BleDeviceFeatures feature);

BleDevice* ble_device_alloc(BleTransmitter* transmitter);
/* Worker thread, once its loop exists: a name change while advertising
 * then restarts advertising on that loop, never in the caller's thread.
 * Unsubscribe before the loop is freed (it also takes the upgrade's timer
 * of a connection still open off the loop). */
void ble_device_subscribe(BleDevice* device, QoroEventLoop* event_loop);
void ble_device_unsubscribe(BleDevice* device, QoroEventLoop* event_loop);

bool ble_device_start(BleDevice* device);
bool ble_device_stop(BleDevice* device);
BleDeviceState ble_device_get_state(BleDevice* device);
bool ble_device_register_service(BleDevice* device, BleServiceObject* service);
void ble_device_set_name(BleDevice* device, const char* name);
void ble_device_set_mtu(BleDevice* device, uint16_t mtu);
bool ble_device_is_paired(BleDevice* device);
BleSecurityData* ble_device_get_security_data(BleDevice* device);
BleConnectionContext* ble_device_get_connection_context(BleDevice* device);
bool ble_device_connection_open(BleDevice* device, BleDeviceAddressType type,
                                const uint8_t* peer_addr);
/* The enhanced connection event: a non-zero status opens nothing (advertising
 * goes on); otherwise opens and takes the event's timings. */
bool ble_device_connection_open_event(BleDevice* device,
                                      const rsi_ble_event_enhance_conn_status_t* event);
bool ble_device_connection_close(BleDevice* device);
void ble_device_connection_update(BleDevice* device, QoroEventLoop* event_loop,
                                  BleConnectionUpdateParametersDoneCallback update_done_cb,
                                  void* ctx);
bool ble_device_disconnect(BleDevice* device);
bool ble_device_forget_paired(BleDevice* device);
void ble_device_response_pairing_capabilities(BleDevice* device);
void ble_device_request_pairing(BleDevice* device);
bool ble_device_send_encryption_response(BleDevice* device);
void ble_device_handle_encryption_start(BleDevice* device,
                                        rsi_bt_event_encryption_enabled_t* encryption_data);
void ble_device_send_data(BleDevice* device, uint16_t handle, uint16_t data_size,
                          const uint8_t* data, uint16_t cccd_value);
void ble_device_receive_confirm(BleDevice* device, uint16_t handle, uint8_t cccd_value);
bool ble_device_process_write_request(BleDevice* device, const uint8_t* remote_addr,
                                      uint16_t handle, size_t data_size, const void* data);
/* Every read gets an answer: the value from `offset`, a CCCD's two bytes, an
 * empty value at its end, or an ATT error (0x07 past the end, 0x01 for a
 * handle that is not registered). */
bool ble_device_process_read_request(BleDevice* device, uint8_t* addr, uint8_t type,
                                     uint16_t handle, uint16_t offset);

bool ble_device_start_advertise(BleDevice* device);
bool ble_device_stop_advertise(BleDevice* device);
void ble_device_connection_update_done(void* context);

#ifdef __cplusplus
}
#endif
