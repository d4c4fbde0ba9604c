/*
 * The vendor SDK's Bluetooth LE host API as the firmware calls it: GAP
 * (address, accept list, extended advertising), privacy, the GATT server,
 * SMP, link parameters, and the four callback registrations with their
 * event records. Statuses are int32: 0 is success. The network processor's
 * Bluetooth LE host answers these calls; every call fails until the
 * processor runs with Bluetooth (coexistence mode 13).
 *
 * Addresses are 6 bytes, least significant first. Event records are packed,
 * little-endian, and valid only during the callback that carries them.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Both values are negative, so the int32 result must stay signed: kept in a uint8_t, -31 would
   read as 225. */
#define RSI_ERROR_BLE_DEV_BUF_FULL (-31)
#define RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS (-39)

/* The 128-bit form as the processor takes it; in memory little-endian. */
typedef struct {
    /* The fields fall at offsets 0, 4, 6 and 8 with no padding, 16 bytes in all. A data1 of
       0x12345678 lies in memory as 78 56 34 12, so a UUID written most significant byte first has
       to be reversed before it is copied in. */
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

/* `size` tells which union member holds the value: 2 means val16, 16 means val128. The three
   reserved bytes put the union at offset 4, where val32 is aligned, so the layout needs no
   packing: 4 + 16 = 20. */
typedef struct {
    uint8_t size; /* 2 or 16 */
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uint32_t val32;
        uuid128_t val128;
    } val;
} uuid_t;
/* The add-attribute command puts this struct in front of the value and gives the value's size as
   length - 20, so another size here would shift the value's first byte. */
static_assert(sizeof(uuid_t) == 20, "the processor's UUID is 20 bytes");

/* What adding a service gives back. `serv_handler` is typed as a pointer, but the command's answer
   carries it as a 32-bit number: hand it back in rsi_ble_req_add_att_t and don't dereference it. */
typedef struct {
    void* serv_handler;
    uint16_t start_handle;
} rsi_ble_resp_add_serv_t;

/* Bounds one attribute value. With the 20-byte UUID before it an attribute takes up to 260 bytes,
   within NWP_BLE_CALL_DATA_MAX (280), and 240 still fits the 8-bit length of a write record. */
#define RSI_BLE_ATT_MAX_DATA_LEN 240u

/* One attribute to add. The struct is not packed and does not travel as it stands: service,
   handle, config and property go in NwpBleCall's own fields, and the UUID and value in its data.
   `data_len` counts the value alone, so a 2-byte value makes a command length of 22. */
typedef struct {
    void* serv_handler;
    uint16_t handle;
    uint16_t config_bitmap;
    uuid_t att_uuid;
    uint8_t property;
    uint16_t data_len;
    uint8_t data[RSI_BLE_ATT_MAX_DATA_LEN];
} rsi_ble_req_add_att_t;

/* Comes before the service's attributes, because each of them needs the `serv_handler` this call
   fills in. `start_handle` is the base from which attribute handles can be numbered. */
int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response);
int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* request);

/* Answers to the peer, and values pushed to it; `dev_addr` is its 6-byte address. */
int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type);
/* Names only the link, no handle: ATT allows one unconfirmed indication at a time in each
   direction, so there is no doubt which one is meant. An indication from the peer arrives as a
   write record of packet type 4. */
int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr);
/* ATT's error response repeats the opcode and handle of the request it refuses, so that the peer
   can match it: 0x0A for a read request, 0x12 for a write request. It takes the place of the
   normal response and is not sent in addition to it. */
int32_t rsi_ble_att_error_response(const uint8_t* dev_addr, uint16_t handle, uint8_t opcode,
                                   uint8_t error);
/* The peer must confirm an indication before the next one may go out; the confirmation comes
   through rsi_ble_on_event_indication_confirmation_t. */
int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                               const uint8_t* data);
/* A notification gets no confirmation from the peer. What limits the rate is the buffer count set
   with rsi_ble_set_wo_resp_notify_buf_info; the more-data event tells when there is space again. */
int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* data);

/* The security keys event's record, as the processor delivers it. */
typedef struct __attribute__((packed)) {
    /* The address the link is known by, which can differ from `Identity_addr`, the lasting address
       that belongs with `remote_irk`. A bond should be filed under the identity, since a private
       address changes. */
    uint8_t dev_addr[6];
    uint8_t local_irk[16];
    uint8_t remote_irk[16];
    uint16_t remote_ediv;
    /* 16 bytes here, while the random number in the encryption and LTK request records has 8. Size
       a copy by its destination, or an 8-byte buffer is overrun. */
    uint8_t remote_rand[16];
    uint8_t remote_ltk[16];
    uint8_t Identity_addr_type;
    uint8_t Identity_addr[6];
    uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;
/* 6 + 16 + 16 + 2 + 16 + 16 + 1 + 6 + 1 = 80. The packing matters: `remote_ediv` is at offset 38
   and everything behind it depends on there being no gaps. */
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80, "security keys record is 80 bytes");

/* The encryption-started event's record. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t enabled;
    uint8_t sc_enable;
    /* `localediv` and `localrand` together name the key in `localltk`. The LTK request record
       carries the same pair when a bonded peer comes back, so they have to be stored with the key.
       Under LE Secure Connections both are zero, and the key is then found by the peer's identity. */
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t localltk[16];
    uint8_t dev_addr_type;
    uint8_t reserved;
} rsi_bt_event_encryption_enabled_t;
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36, "encryption record is 36 bytes");

/* Privacy: the local IRK, the resolving list, address resolution. */
int32_t rsi_ble_set_local_irk_value(const uint8_t* irk);
/* The count comes back through `size`, while the return value is only the status; read `size` only
   after a 0. */
int32_t rsi_ble_get_resolving_list_size(uint8_t* size);
/* Ties a peer's identity address to the pair of IRKs used with it. Both keys are 16 bytes and
   travel one after the other, the peer's first, so swapping the two pointers compiles but leaves
   the peer's addresses unresolved. */
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_addr_type,
                           const uint8_t* remote_addr, const uint8_t* peer_irk,
                           const uint8_t* local_irk);
/* `rpa_timeout` is in seconds, so 900 renews the private address every 15 minutes. */
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t rpa_timeout);
int32_t rsi_ble_set_privacy_mode(uint8_t remote_addr_type, const uint8_t* remote_addr,
                                 uint8_t privacy_mode);

/* ---- Device address. The local public address is also offered by
 * rsi_bt_common_apis.h; the declaration is the same. */
int32_t rsi_bt_get_local_device_address(uint8_t* resp);
/* The top two bits of a random address give its kind, and as the least significant byte comes
   first they are in random_addr[5]: 0xC0 marks a static address, 0x40 a resolvable private one. */
int32_t rsi_ble_set_random_address_with_value(uint8_t* random_addr);

/* ---- Accept list: who may scan and connect under filter policy 3. */
int32_t rsi_ble_clear_acceptlist(void);
/* An entry is the address together with its type, so the same six bytes as public and as random
   are two different peers. Entries can only be added here: to drop one peer, clear the list and
   add the others again. */
int32_t rsi_ble_addto_acceptlist(const uint8_t* dev_address, uint8_t dev_addr_type);

/* ---- Extended advertising (one set, legacy PDUs). Intervals in 0.625 ms units. */
typedef struct __attribute__((packed)) ae_adv_params_s {
    uint8_t adv_handle;
    /* 0x0013 is bit 0 (connectable) + bit 1 (scannable) + bit 4 (legacy PDUs). Being packed, this
       16-bit field starts at offset 1, so copy its value and don't keep a uint16_t pointer to it. */
    uint16_t adv_event_prop;            /* 0x0013: connectable, scannable, legacy */
    /* In 0.625 ms units: 160 is 100 ms. The minimum must not exceed the maximum. */
    uint32_t primary_adv_intterval_min;
    uint32_t primary_adv_intterval_max;
    /* One bit for each primary channel, bit 0 for 37 up to bit 2 for 39; 7 uses all three. */
    uint8_t primary_adv_chnl_map;
    uint8_t own_addr_type;              /* 0 public, 2 private from the resolving list */
    /* With `own_addr_type` 2 these name the peer's identity, by which the resolving list entry and
       its local IRK are looked up, even when the advertising is not directed at anyone. */
    uint8_t peer_addr_type;
    uint8_t peer_dev_addr[6];
    /* With 3 and an empty accept list nobody can connect, so fill the list before advertising
       starts. */
    uint8_t adv_filter_policy;          /* 0 anyone, 3 accept list only */
    int8_t adv_tx_power;                /* 0x7F: no preference */
    uint8_t primary_adv_phy;
    uint8_t sec_adv_max_skip;
    uint8_t sec_adv_phy;
    uint8_t adv_sid;
    uint8_t scan_req_notify_enable;
} rsi_ble_ae_adv_params_t;
/* Without packing, a pad byte after `adv_handle` would move every later field and make the record
   28 bytes. */
static_assert(sizeof(rsi_ble_ae_adv_params_t) == 27, "AE parameters are 27 bytes");

typedef struct __attribute__((packed)) ae_scan_params_s {
    uint8_t ScanType;
    /* Interval and window share one unit, and the window may not be longer than the interval;
       equal values mean scanning without a pause. */
    uint16_t ScanInterval;
    uint16_t ScanWindow;
} ae_scan_params_t;

typedef struct __attribute__((packed)) rsi_ble_ae_set_scan_params_s {
    uint8_t own_addr_type;
    uint8_t scanning_filter_policy;
    uint8_t scanning_phys;
    /* Both entries are part of the record whatever `scanning_phys` selects: 3 + 2 * 5 = 13 bytes. */
    ae_scan_params_t ScanParams[2];
} rsi_ble_ae_set_scan_params_t;
static_assert(sizeof(rsi_ble_ae_set_scan_params_t) == 13, "AE scan parameters are 13 bytes");

/* Advertising data and scan response are set by separate calls of rsi_ble_set_ae_data, told apart
   by this type, and each has its own 31-byte limit with legacy PDUs. */
#define RSI_BLE_AE_DATA_TYPE_ADVERTISE 1u
#define RSI_BLE_AE_DATA_TYPE_SCAN_RESPONSE 3u
#define RSI_BLE_AE_MAX_DATA_LEN 200u
/* Legacy PDUs carry at most this much advertising or scan-response data. */
#define RSI_BLE_LEGACY_MAX_DATA_LEN 31u

typedef struct __attribute__((packed)) rsi_ble_ae_data_s {
    uint8_t type;       /* RSI_BLE_AE_DATA_TYPE_* */
    uint8_t adv_handle;
    uint8_t operation;  /* 3: complete data */
    uint8_t frag_pref;
    /* Counts the used bytes of `data`. The array holds 200, but a set with legacy PDUs takes only
       31, so fitting the array is not enough. */
    uint8_t data_len;
    /* A run of elements, each a length byte, a type byte and the value, where the length counts
       the type too. The flags element 02 01 06 takes 3 bytes and leaves 28 of 31 for the rest. */
    uint8_t data[RSI_BLE_AE_MAX_DATA_LEN];
} rsi_ble_ae_data_t;
static_assert(sizeof(rsi_ble_ae_data_t) == 205, "AE data record is 205 bytes");

typedef struct __attribute__((packed)) rsi_ble_ae_adv_enable_s {
    uint8_t enable;
    uint8_t no_of_sets;
    uint8_t adv_handle;
    uint16_t duration;
    uint8_t max_ae_events;
} rsi_ble_ae_adv_enable_t;
/* Unpacked, a pad byte before `duration` and one at the end would make this 8 bytes. */
static_assert(sizeof(rsi_ble_ae_adv_enable_t) == 6, "AE enable record is 6 bytes");

/* HCI knows an advertising set only once its parameters are given, so this comes before
   rsi_ble_set_ae_data and rsi_ble_start_ae_advertising for the same `adv_handle`. The power
   actually chosen comes back through `selected_tx_power` and may differ from the one asked for. */
int32_t rsi_ble_set_ae_params(const rsi_ble_ae_adv_params_t* params, int8_t* selected_tx_power);
int32_t rsi_ble_ae_set_scan_params(const rsi_ble_ae_set_scan_params_t* params);
int32_t rsi_ble_set_ae_data(const rsi_ble_ae_data_t* data);
int32_t rsi_ble_start_ae_advertising(const rsi_ble_ae_adv_enable_t* adv_enable);

/* ---- Connection and link parameters. PHY values are HCI's: 1 LE 1M, 2 LE 2M, 3 coded. */
int32_t rsi_ble_disconnect(const uint8_t* dev_address);
/* A request, not the outcome: the peer has a say, and the PHYs in use come later in the PHY update
   event, one for each direction. */
int32_t rsi_ble_setphy(const uint8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy,
                       uint16_t coded_phy);
/* `tx_time` is in microseconds and has to match the octets: 251 octets on LE 1M need (251 + 14) *
   8 = 2120, the 14 being the packet's own overhead. A shorter time caps the payload even if
   `tx_octets` is 251. */
int32_t rsi_ble_set_data_len(const uint8_t* remote_dev_address, uint16_t tx_octets,
                             uint16_t tx_time);
/* Buffers for notifications and writes without response (mode 1, count). */
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode,
                                            uint8_t buf_cnt);

/* ---- SMP. IO capability 3 is NoInputNoOutput. An LTK reply of type 0 is
 * negative (no key); otherwise `ltk` is 16 bytes. */
int32_t rsi_ble_smp_pair_request(const uint8_t* remote_dev_address, uint8_t io_capability,
                                 uint8_t mitm_req);
int32_t rsi_ble_smp_pair_response(const uint8_t* remote_dev_address, uint8_t io_capability,
                                  uint8_t mitm_req);
/* Each LTK request event needs one of these replies, the negative one included, because the peer's
   start of encryption waits for it. */
int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_dev_address, uint8_t reply_type,
                              const uint8_t* ltk);

/* ---- GATT server: the answer to a read request; `read_type` echoes the request's. */
int32_t rsi_ble_gatt_read_response(const uint8_t* dev_addr, uint8_t read_type, uint16_t handle,
                                   uint16_t offset, uint16_t length, const uint8_t* data);

/* ---- Event records: GAP. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr_type;
    uint8_t dev_addr[6];
    /* Only the first `adv_data_len` bytes of `adv_data` belong to the report. */
    uint8_t adv_data_len;
    uint8_t adv_data[RSI_BLE_LEGACY_MAX_DATA_LEN];
    int8_t rssi;
    uint8_t report_type;
} rsi_ble_event_adv_report_t;

/* The short connection record: address and status only. Role, interval, latency and timeout come
   only in the enhanced record. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr_type;
    uint8_t dev_addr[6];
    uint16_t status;
} rsi_ble_event_conn_status_t;

/* The reason is not in the record; the callback gets it as its second argument. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t dev_type;
} rsi_ble_event_disconnect_t;
static_assert(sizeof(rsi_ble_event_disconnect_t) == 7, "disconnect record is 7 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
} rsi_ble_event_le_ping_time_expired_t;

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t TxPhy;
    uint8_t RxPhy;
} rsi_ble_event_phy_update_t;
static_assert(sizeof(rsi_ble_event_phy_update_t) == 8, "PHY update record is 8 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* Octets are the payload of one link-layer packet. At 251, after 4 bytes of L2CAP header and 3
       of ATT, a notification of up to 244 bytes goes out unfragmented. The two directions may
       differ. */
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} rsi_ble_event_data_length_update_t;
static_assert(sizeof(rsi_ble_event_data_length_update_t) == 14, "data length record is 14 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr_type;
    uint8_t dev_addr[6];
    /* The resolvable addresses used on the air, beside `dev_addr`, which is the peer's identity
       when its address was resolved. */
    uint8_t local_resolvlable_addr[6];
    uint8_t peer_resolvlable_addr[6];
    uint8_t role;
    uint16_t conn_interval;       /* 1.25 ms units */
    uint16_t conn_latency;
    /* Must be longer than (1 + latency) * interval * 2, or a peripheral that uses its latency can
       lose the link. With interval 24 (30 ms) and latency 4 that is 300 ms, so the timeout must be
       above 30 units. */
    uint16_t supervision_timeout; /* 10 ms units */
    uint8_t master_clock_accuracy;
    uint8_t reserved;
    /* Look at this first: the other fields describe a link only when it is 0. */
    uint16_t status;              /* 0: a connection was made */
} rsi_ble_event_enhance_conn_status_t;
static_assert(sizeof(rsi_ble_event_enhance_conn_status_t) == 30, "enhanced connection record is 30 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr_type;
    uint8_t dev_addr[6];
    uint8_t direct_addr_type;
    uint8_t direct_addr[6];
    int8_t rssi;
} rsi_ble_event_directedadv_report_t;

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* Same units as in the enhanced connection record. The status is a separate callback argument
       and has to be checked before these values are taken over. */
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_conn_update_t;
static_assert(sizeof(rsi_ble_event_conn_update_t) == 12, "connection update record is 12 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* A range the peer asks for, not values in force; those come with the connection update event. */
    uint16_t conn_interval_min;
    uint16_t conn_interval_max;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_remote_conn_param_req_t;

/* Extended GAP: the peer's LE feature bits, and buffer space for notifications again. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* 64 bits, lowest byte first: bit 5 (data length extension) is remote_features[0] & 0x20, and
       bit 8 (LE 2M PHY) is remote_features[1] & 0x01. */
    uint8_t remote_features[8];
} rsi_ble_event_remote_features_t;
static_assert(sizeof(rsi_ble_event_remote_features_t) == 14, "remote features record is 14 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t avail_buf_cnt;
} rsi_ble_event_le_dev_buf_ind_t;

/* ---- Event records: GATT. Write packet types: 1 command, 2 request,
 * 3 notification, 4 indication. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t reserved;
    /* Decides what is owed to the peer: a request (2) needs a write response or an error response,
       an indication (4) a confirmation, a command (1) or notification (3) nothing. */
    uint8_t pkt_type;
    /* Two bytes, low one first, not a uint16_t: 2A 00 is handle 0x002A. Build it as handle[0] |
       handle[1] << 8. */
    uint8_t handle[2];
    uint8_t length;
    uint8_t att_value[RSI_BLE_ATT_MAX_DATA_LEN];
} rsi_ble_event_write_t;
static_assert(sizeof(rsi_ble_event_write_t) == 251, "write record is 251 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t handle[2];
    /* Where this part goes in the whole value. Parts are only queued, so the attribute must stay
       as it is until the execute write arrives. */
    uint8_t offset[2];
    uint16_t length;
    uint8_t att_value[RSI_BLE_ATT_MAX_DATA_LEN];
} rsi_ble_event_prepare_write_t;

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* As in ATT, 0 drops the queued parts and 1 writes them. */
    uint8_t exeflag;
} rsi_ble_execute_write_t;

/* Read types: 0 read, 1 read blob (from `offset`). */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint16_t handle;
    uint8_t type;
    uint8_t reserved;
    /* Counts only for type 1. With an MTU of 23 a read returns at most 22 bytes, so a 60-byte
       value is read at offset 0 and then by blobs at 22 and 44. */
    uint16_t offset;
} rsi_ble_read_req_t;
static_assert(sizeof(rsi_ble_read_req_t) == 12, "read request record is 12 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* A notification or indication spends 3 bytes of this on opcode and handle: an MTU of 23
       leaves 20 bytes of value, 247 leaves 244. */
    uint16_t mtu_size;
} rsi_ble_event_mtu_t;
static_assert(sizeof(rsi_ble_event_mtu_t) == 8, "MTU record is 8 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t handle[2];
    uint8_t opcode;
    uint8_t error[2];
} rsi_ble_event_error_resp_t;

/* The indication confirmation's record. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
} rsi_ble_set_att_resp_t;

/* Every GATT client response and event (this side never acts as a client). */
typedef struct __attribute__((packed)) {
    /* Sixteen of the 23 GATT slots take this one record, so their callbacks share a type and the
       compiler can't notice two of them swapped in the registration call. */
    uint8_t dev_addr[6];
    uint16_t handle;
    uint8_t length;
    uint8_t data[RSI_BLE_ATT_MAX_DATA_LEN];
} rsi_ble_event_gatt_resp_t;

/* ---- Event records: SMP. */
typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* SMP's flags: 0x01 bonding, 0x04 MITM protection, 0x08 Secure Connections. */
    uint8_t auth_req;
} rsi_bt_event_smp_req_t;

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t io_cap;
    uint8_t oob_data;
    uint8_t auth_req;
    uint8_t min_req_key_size;
    /* Bit masks of the keys each side hands out: 1 the LTK, 2 the IRK with the identity address.
       Without bit 2 from the peer its private addresses can't be resolved later. */
    uint8_t ini_key_distrb;
    uint8_t resp_key_distrb;
} rsi_bt_event_smp_resp_t;
static_assert(sizeof(rsi_bt_event_smp_resp_t) == 12, "SMP response record is 12 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
} rsi_bt_event_smp_passkey_t;

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* Six bytes with no room for a terminating zero, so it can't be passed on as a C string. */
    uint8_t passkey[6];
} rsi_bt_event_smp_passkey_display_t;

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* A number from 0 to 999999, shown with leading zeros: 42 is 000042. */
    uint32_t passkey;
} rsi_bt_event_sc_passkey_t;

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
} rsi_bt_event_smp_failed_t;
static_assert(sizeof(rsi_bt_event_smp_failed_t) == 6, "pairing failed record is 6 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    /* The pair that names the wanted key; compare it with the stored `localediv` and `localrand`,
       then answer with rsi_ble_ltk_req_reply, type 0 if no bond matches. */
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t dev_addr_type;
    uint8_t reserved;
} rsi_bt_event_le_ltk_request_t;
static_assert(sizeof(rsi_bt_event_le_ltk_request_t) == 18, "LTK request record is 18 bytes");

typedef struct __attribute__((packed)) {
    uint8_t dev_addr[6];
    uint8_t sc_method;
} rsi_bt_event_sc_method_t;

/* ---- Callbacks, one per registration slot, called on the event engine's
 * thread one at a time. A null slot is never called. */
typedef void (*rsi_ble_on_adv_report_event_t)(rsi_ble_event_adv_report_t* record);
typedef void (*rsi_ble_on_connect_t)(rsi_ble_event_conn_status_t* record);
typedef void (*rsi_ble_on_disconnect_t)(rsi_ble_event_disconnect_t* record, uint16_t reason);
typedef void (*rsi_ble_on_le_ping_payload_timeout_t)(rsi_ble_event_le_ping_time_expired_t* record);
typedef void (*rsi_ble_on_phy_update_complete_t)(rsi_ble_event_phy_update_t* record);
typedef void (*rsi_ble_on_data_length_update_t)(rsi_ble_event_data_length_update_t* record);
typedef void (*rsi_ble_on_enhance_connect_t)(rsi_ble_event_enhance_conn_status_t* record);
typedef void (*rsi_ble_on_directed_adv_report_event_t)(rsi_ble_event_directedadv_report_t* record);
typedef void (*rsi_ble_on_conn_update_complete_t)(rsi_ble_event_conn_update_t* record,
                                                   uint16_t status);
typedef void (*rsi_ble_on_remote_conn_params_request_t)(
    rsi_ble_event_remote_conn_param_req_t* record, uint16_t status);

typedef void (*rsi_ble_on_remote_features_t)(rsi_ble_event_remote_features_t* record);
typedef void (*rsi_ble_on_le_more_data_req_t)(rsi_ble_event_le_dev_buf_ind_t* record);

/* GATT and SMP callbacks take the status or event id before the record, while the GAP ones take
   theirs after it. */
typedef void (*rsi_ble_on_gatt_client_resp_t)(uint16_t status, rsi_ble_event_gatt_resp_t* record);
typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t event_id, rsi_ble_event_write_t* record);
typedef void (*rsi_ble_on_gatt_prepare_write_event_t)(uint16_t event_id,
                                                      rsi_ble_event_prepare_write_t* record);
typedef void (*rsi_ble_on_execute_write_event_t)(uint16_t event_id,
                                                 rsi_ble_execute_write_t* record);
typedef void (*rsi_ble_on_read_req_event_t)(uint16_t event_id, rsi_ble_read_req_t* record);
typedef void (*rsi_ble_on_mtu_event_t)(rsi_ble_event_mtu_t* record);
typedef void (*rsi_ble_on_gatt_error_resp_t)(uint16_t event_id, rsi_ble_event_error_resp_t* record);
typedef void (*rsi_ble_on_event_indication_confirmation_t)(uint16_t event_status,
                                                           rsi_ble_set_att_resp_t* record);

typedef void (*rsi_ble_on_smp_request_t)(rsi_bt_event_smp_req_t* record);
typedef void (*rsi_ble_on_smp_response_t)(rsi_bt_event_smp_resp_t* record);
typedef void (*rsi_ble_on_smp_passkey_t)(rsi_bt_event_smp_passkey_t* record);
typedef void (*rsi_ble_on_smp_failed_t)(uint16_t status, rsi_bt_event_smp_failed_t* record);
typedef void (*rsi_ble_on_encrypt_started_t)(uint16_t status,
                                             rsi_bt_event_encryption_enabled_t* record);
typedef void (*rsi_ble_on_smp_passkey_display_t)(rsi_bt_event_smp_passkey_display_t* record);
typedef void (*rsi_ble_on_sc_passkey_t)(rsi_bt_event_sc_passkey_t* record);
typedef void (*rsi_ble_on_le_ltk_req_event_t)(rsi_bt_event_le_ltk_request_t* record);
typedef void (*rsi_ble_on_le_security_keys_t)(rsi_bt_event_le_security_keys_t* record);
typedef void (*rsi_ble_on_cli_smp_response_t)(rsi_bt_event_smp_resp_t* record);
typedef void (*rsi_ble_on_sc_method_t)(rsi_bt_event_sc_method_t* record);

/* ---- The four registrations, slots in the processor's order. A later
 * registration replaces the earlier one whole. */
void rsi_ble_gap_register_callbacks(
    rsi_ble_on_adv_report_event_t ble_on_adv_report_event,
    rsi_ble_on_connect_t ble_on_conn_status_event,
    rsi_ble_on_disconnect_t ble_on_disconnect_event,
    rsi_ble_on_le_ping_payload_timeout_t timeout_expired_event,
    rsi_ble_on_phy_update_complete_t ble_on_phy_update_complete_event,
    rsi_ble_on_data_length_update_t ble_on_data_length_update_complete_event,
    rsi_ble_on_enhance_connect_t ble_on_enhance_conn_status_event,
    rsi_ble_on_directed_adv_report_event_t ble_on_directed_adv_report_event,
    rsi_ble_on_conn_update_complete_t ble_on_conn_update_complete_event,
    rsi_ble_on_remote_conn_params_request_t ble_on_remote_conn_params_request_event);

/* A group of its own, so registering here leaves the GAP callbacks in place. Bit n of the noted
   mask stands for slot n: with only the more-data callback given, the mask is 2. */
void rsi_ble_gap_extended_register_callbacks(
    rsi_ble_on_remote_features_t ble_on_remote_features_event,
    rsi_ble_on_le_more_data_req_t ble_on_le_more_data_req_event);

/* The arguments stand in the order of the NwpBleGatt slots, so their position alone decides which
   event they get. A server that gives only write (7), read request (10) and MTU (11) has the mask
   0x80 + 0x400 + 0x800 = 0xC80. */
void rsi_ble_gatt_register_callbacks(
    rsi_ble_on_gatt_client_resp_t ble_on_profiles_list_resp,
    rsi_ble_on_gatt_client_resp_t ble_on_profile_resp,
    rsi_ble_on_gatt_client_resp_t ble_on_char_services_resp,
    rsi_ble_on_gatt_client_resp_t ble_on_inc_services_resp,
    rsi_ble_on_gatt_client_resp_t ble_on_att_desc_resp,
    rsi_ble_on_gatt_client_resp_t ble_on_read_resp,
    rsi_ble_on_gatt_client_resp_t ble_on_write_resp,
    rsi_ble_on_gatt_write_event_t ble_on_gatt_event,
    rsi_ble_on_gatt_prepare_write_event_t ble_on_gatt_prepare_write_event,
    rsi_ble_on_execute_write_event_t ble_on_execute_write_event,
    rsi_ble_on_read_req_event_t ble_on_read_req_event,
    rsi_ble_on_mtu_event_t ble_on_mtu_event,
    rsi_ble_on_gatt_error_resp_t ble_on_gatt_error_resp_event,
    rsi_ble_on_gatt_client_resp_t ble_on_gatt_desc_val_event,
    rsi_ble_on_gatt_client_resp_t ble_on_profiles_list_event,
    rsi_ble_on_gatt_client_resp_t ble_on_profile_by_uuid_event,
    rsi_ble_on_gatt_client_resp_t ble_on_read_by_char_services_event,
    rsi_ble_on_gatt_client_resp_t ble_on_read_by_inc_services_event,
    rsi_ble_on_gatt_client_resp_t ble_on_read_att_value_event,
    rsi_ble_on_gatt_client_resp_t ble_on_read_resp_event,
    rsi_ble_on_gatt_client_resp_t ble_on_write_resp_event,
    rsi_ble_on_event_indication_confirmation_t ble_on_indicate_confirmation_event,
    rsi_ble_on_gatt_client_resp_t ble_on_prepare_write_resp_event);

/* In the order of the NwpBleSmp slots; the LTK request is slot 7. The status for failed pairing
   and for started encryption is the callback's first argument. */
void rsi_ble_smp_register_callbacks(
    rsi_ble_on_smp_request_t ble_on_smp_request_event,
    rsi_ble_on_smp_response_t ble_on_smp_response_event,
    rsi_ble_on_smp_passkey_t ble_on_smp_passkey_event,
    rsi_ble_on_smp_failed_t ble_on_smp_failed_event,
    rsi_ble_on_encrypt_started_t ble_on_smp_encryptrd,
    rsi_ble_on_smp_passkey_display_t ble_on_smp_passkey_display_event,
    rsi_ble_on_sc_passkey_t ble_sc_passkey_event,
    rsi_ble_on_le_ltk_req_event_t ble_on_le_ltk_req_event,
    rsi_ble_on_le_security_keys_t ble_on_le_security_keys_event,
    rsi_ble_on_cli_smp_response_t ble_on_cli_smp_response_event,
    rsi_ble_on_sc_method_t ble_on_sc_method_event);

/* Low byte first on any host: 0x1234 becomes 34 12, the form of the two-byte `handle` fields.
   `bytes` needs room for two bytes but no alignment. */
static inline void rsi_uint16_to_2bytes(uint8_t* bytes, uint16_t value) {
    bytes[0] = (uint8_t)(value & 0xFFu);
    bytes[1] = (uint8_t)(value >> 8);
}

#ifdef __cplusplus
}
#endif
