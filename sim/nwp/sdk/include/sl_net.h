/*
 * The vendor's network manager (host build): processor start through an
 * interface's hooks, profiles and credentials, interface up and down.
 */
#ifndef SL_NET_H
#define SL_NET_H

#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the network manager that sits on top of the sl_wifi calls. Secrets are stored under a
   credential id, client configurations and profiles name that id, and bringing an interface up or
   down runs through hooks the application defines. sl_net_init has to succeed first: the tests get
   SL_STATUS_NOT_INITIALIZED from sl_net_up before it. */
typedef uint32_t sl_net_interface_t;
/* These values are not the sl_wifi ones: the client is 8 here and 1 there. Both types are plain
   uint32_t, so the compiler accepts one in place of the other. */
#define SL_NET_WIFI_CLIENT_INTERFACE ((sl_net_interface_t)8)
#define SL_NET_WIFI_AP_INTERFACE ((sl_net_interface_t)16)

typedef uint32_t sl_net_profile_id_t;
#define SL_NET_PROFILE_ID_0 ((sl_net_profile_id_t)0)
#define SL_NET_DEFAULT_WIFI_CLIENT_PROFILE_ID SL_NET_PROFILE_ID_0
#define SL_NET_PROFILE_COUNT 2

typedef uint32_t sl_net_credential_id_t;
/* Zero is reserved for "no secret", which open networks use, so real credentials start at 1. */
#define SL_NET_NO_CREDENTIAL_ID ((sl_net_credential_id_t)0)
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_net_credential_id_t)1)
#define SL_NET_CREDENTIAL_COUNT 4

typedef enum {
    SL_NET_INVALID_CREDENTIAL_TYPE = 0,
    SL_NET_WIFI_PSK = 1,
    SL_NET_WIFI_PMK = 2,
} sl_net_credential_type_t;

/* The longest credential the manager keeps (a pass phrase has at most 63 characters). */
#define SL_NET_CREDENTIAL_MAX_LENGTH 64

typedef struct {
    uint8_t mode;
    uint8_t type;
    uint8_t reserved[2];
} sl_net_ip_configuration_t;

/* The configuration carries only a credential id, never the secret itself, so the credential has
   to be stored separately with sl_net_set_credential. */
typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

typedef sl_net_wifi_client_profile_t sl_net_profile_t;

typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data,
                                               uint32_t data_length);

/* The configuration is untyped here, but the client hook in the tests casts it to
   sl_wifi_device_configuration_t; passing another type would compile and be misread. */
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration,
                        void* network_context, sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               const sl_net_profile_t* profile);
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               sl_net_profile_t* profile);
/* The length is explicit, so the secret needs no terminator; the tests pass a string's data and
   size. */
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length);

/* Supplied by the application: the client interface's hooks, called inside
 * sl_net_init, sl_net_up and sl_net_down in the caller's thread. */
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration,
                                    void* context, sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(void);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration,
                                const void* workspace, sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif

#endif /* SL_NET_H */
