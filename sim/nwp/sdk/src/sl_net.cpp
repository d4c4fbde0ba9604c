// The SDK's network manager: start through the client interface's hooks,
// profiles, credentials (kept here, never logged, zeroed when replaced).
#include <string.h>

#include "sl_net.h"
#include "sl_si91x_driver_i.h"

namespace {

// One credential slot. The length counts the bytes in use at the front of data; the bytes after it
// are zero, because a slot is wiped whole before it is written.
struct Credential {
    bool stored;
    sl_net_credential_type_t type;
    uint32_t length;
    uint8_t data[SL_NET_CREDENTIAL_MAX_LENGTH];
};

// The state behind the calls below. Profiles and credentials are separate from client_up_ready:
// they can be set before sl_net_init, and sl_net_deinit leaves them in place.
struct NetManager {
    bool client_up_ready;  // the client interface's init succeeded
    bool profile_stored[SL_NET_PROFILE_COUNT];
    sl_net_profile_t profiles[SL_NET_PROFILE_COUNT];
    Credential credentials[SL_NET_CREDENTIAL_COUNT];
};

NetManager manager;

// What a profile call refuses before touching a profile: an injected fault,
// no profile, another interface or an id out of range.
sl_status_t check_profile_call(const char* call, sl_net_interface_t interface,
                               sl_net_profile_id_t id, const void* profile) {
    // The fault is taken before the arguments are looked at, so an injected fault wins even over a
    // null profile.
    const sl_status_t fault = nwp_fault_take(call);
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (profile == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (interface != SL_NET_WIFI_CLIENT_INTERFACE || id >= SL_NET_PROFILE_COUNT) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    return SL_STATUS_OK;
}

}  // namespace

// Copies a stored credential out to other SDK code. It returns false, with data and length
// untouched, when the id is out of range, the slot is empty or the buffer is too small; a secret
// is never cut short. A credential stored with length 0 gives true and a length of 0.
bool sdk_credential_get(uint32_t id, uint8_t* data, uint32_t capacity, uint32_t* length) {
    // The range test has to come first, since the two tests after it index the array with id.
    if (id >= SL_NET_CREDENTIAL_COUNT || !manager.credentials[id].stored ||
        manager.credentials[id].length > capacity) {
        return false;
    }
    memcpy(data, manager.credentials[id].data, manager.credentials[id].length);
    *length = manager.credentials[id].length;
    return true;
}

extern "C" {

// Brings up an interface. The access point goes straight to its own hook and leaves no mark in
// manager; the client is started once and remembered, so that sl_net_up and sl_net_down can refuse
// to run before it.
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration,
                        void* network_context, sl_net_event_handler_t event_handler) {
    const sl_status_t fault = nwp_fault_take("sl_net_init");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (interface == SL_NET_WIFI_AP_INTERFACE) {
        return sl_net_wifi_ap_init(interface, configuration, network_context, event_handler);
    }
    if (interface != SL_NET_WIFI_CLIENT_INTERFACE) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    if (manager.client_up_ready) {
        return SL_STATUS_ALREADY_INITIALIZED;
    }
    // The threads are started before the client hook is called. This line runs again when init is
    // repeated after a failure or after sl_net_deinit.
    sdk_start_threads();
    const sl_status_t status =
        sl_net_wifi_client_init(interface, configuration, network_context, event_handler);
    // A failed init leaves the flag false, so the caller may try again without a deinit in
    // between.
    manager.client_up_ready = status == SL_STATUS_OK;
    return status;
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    if (interface != SL_NET_WIFI_CLIENT_INTERFACE) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    // The flag is cleared before the driver stops and whatever sl_wifi_deinit returns, so a later
    // sl_net_up needs a new sl_net_init even if the stop reported an error.
    manager.client_up_ready = false;
    return sl_wifi_deinit();
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    const sl_status_t fault = nwp_fault_take("sl_net_up");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (interface == SL_NET_WIFI_AP_INTERFACE) {
        return sl_net_wifi_ap_up(interface, profile_id);
    }
    if (interface != SL_NET_WIFI_CLIENT_INTERFACE) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    // Only the client path is guarded by the flag; the access point call above has already
    // returned its hook's own status.
    if (!manager.client_up_ready) {
        return SL_STATUS_NOT_INITIALIZED;
    }
    return sl_net_wifi_client_up(interface, profile_id);
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    const sl_status_t fault = nwp_fault_take("sl_net_down");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    if (interface == SL_NET_WIFI_AP_INTERFACE) {
        return sl_net_wifi_ap_down(interface);
    }
    if (interface != SL_NET_WIFI_CLIENT_INTERFACE) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    if (!manager.client_up_ready) {
        return SL_STATUS_NOT_INITIALIZED;
    }
    return sl_net_wifi_client_down(interface);
}

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               const sl_net_profile_t* profile) {
    const sl_status_t refused = check_profile_call("sl_net_set_profile", interface, id, profile);
    if (refused != SL_STATUS_OK) {
        return refused;
    }
    // The structure is copied by value over an earlier profile with the same id, so the caller's
    // own structure may go away after the call.
    manager.profiles[id] = *profile;
    manager.profile_stored[id] = true;
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               sl_net_profile_t* profile) {
    const sl_status_t refused = check_profile_call("sl_net_get_profile", interface, id, profile);
    if (refused != SL_STATUS_OK) {
        return refused;
    }
    // An id in range that was never set is reported as not available, and the caller's structure
    // is left as it was.
    if (!manager.profile_stored[id]) {
        return SL_STATUS_NOT_AVAILABLE;
    }
    *profile = manager.profiles[id];
    return SL_STATUS_OK;
}

// Stores or replaces one credential. All refusals come before the slot is touched, so a rejected
// call keeps the old credential whole.
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                  const void* credential, uint32_t credential_length) {
    const sl_status_t fault = nwp_fault_take("sl_net_set_credential");
    if (fault != SL_STATUS_OK) {
        return fault;
    }
    // A null pointer is accepted only with length 0, which stores an empty credential.
    if (credential == nullptr && credential_length != 0) {
        return SL_STATUS_NULL_POINTER;
    }
    // The id that means no credential is refused here, so its slot can never become stored and
    // sdk_credential_get answers false for it.
    if (id == SL_NET_NO_CREDENTIAL_ID || id >= SL_NET_CREDENTIAL_COUNT ||
        credential_length > SL_NET_CREDENTIAL_MAX_LENGTH) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    Credential& stored = manager.credentials[id];
    // Wiping the whole slot first keeps the tail of a longer secret from surviving: when 8 bytes
    // replace 20, bytes 8 to 19 end up zero.
    memset(&stored, 0, sizeof(stored));
    if (credential_length != 0) {
        memcpy(stored.data, credential, credential_length);
    }
    stored.length = credential_length;
    stored.type = type;
    stored.stored = true;
    return SL_STATUS_OK;
}

}
