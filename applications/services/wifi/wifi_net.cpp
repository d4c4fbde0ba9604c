// The lwIP interface "WL" and the Ethernet-frame bridge: radio frames split
// by EtherType between lwIP (IPv6) and the other side (everything else) on
// channel 2, the other side's frames to the radio, and the client-interface
// hooks of the vendor's network manager.
#include <string.h>

#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "network.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_state.h"
#include "wifi_i.h"

// Received radio frames enter through sl_si91x_host_process_data_frame, which strips the
// descriptor, pads short frames and hands them to lwIP or to the intercom; frames from lwIP and
// from the other side leave through the same raw send call. wifi_net_tcpip_init has to run first,
// because it sets the `instance` pointer that hooks without a context argument depend on.
// Interface changes run as callbacks in lwIP's thread, with tcpip_lock as the signal that they are
// done. Bringing the client up joins the network first, then waits a limited time for the
// link-local address.
#define TAG WIFI_TAG

namespace {

constexpr uint32_t kJoinTimeoutMs = 120000;
constexpr uint32_t kIpv6WaitMs = 5000;
constexpr uint32_t kIntercomTxTimeoutMs = 200;
constexpr uint16_t kFrameDescriptorSize = 16;  // the vendor's, before each received frame
constexpr uint16_t kMinFrameLength = 60;
constexpr uint16_t kMinMessageLength = 14;  // two MAC addresses and the EtherType
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr size_t kIntercomPieceLength = 1019;
constexpr size_t kMaxFrameLength = 1536;
constexpr uint16_t kNetifMtu = 1500;
constexpr uint8_t kNetifFlags =
    NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;

// Set once by wifi_net_tcpip_init and not cleared again here. The vendor hooks can run while it is
// still null, so they test it first.
Wifi* instance = nullptr;

// lwIP output runs under its core lock, whichever thread holds it.
uint8_t output_frame[kMaxFrameLength];
// Only the vendor's event thread hands frames to the bridge.
uint8_t intercom_frame[kMaxFrameLength + 1];

// The last step of a callback: the waiting thread goes on from here, so the callback must not
// touch its argument afterwards.
void wifi_net_tcpip_unlock(Wifi* wifi) {
    qoro_check(qoro_semaphore_release(wifi->tcpip_lock) == QoroStatusOk);
}

// Runs `function(argument)` in lwIP's thread and waits until it released the lock.
void wifi_net_tcpip_callback(Wifi* wifi, tcpip_callback_fn function, void* argument) {
    qoro_check(tcpip_callback(function, argument) == ERR_OK);
    // Waits without a limit, so a function passed in has to end with wifi_net_tcpip_unlock.
    // Calling this from lwIP's own thread would block forever, as that thread could not run the
    // callback.
    qoro_check(qoro_semaphore_acquire(wifi->tcpip_lock, QoroWaitForever) == QoroStatusOk);
}

err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p) {
    (void)netif;
    // tot_len is the sum over the whole pbuf chain. A longer frame is refused before the copy,
    // which would otherwise send a cut one.
    if (p->tot_len > sizeof(output_frame)) {
        return ERR_IF;
    }
    // The send call takes one contiguous buffer, so the chain is flattened first.
    const uint16_t length = pbuf_copy_partial(p, output_frame, p->tot_len, 0);
    return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, output_frame, length) ==
                   SL_STATUS_OK
               ? ERR_OK
               : ERR_IF;
}

// Runs inside netif_add. ethip6_output finds the destination's link address and builds the
// Ethernet header, then passes the finished frame to linkoutput.
err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
    network_netif_assign_name(netif, NetworkNetifWifi);
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wifi_net_tcpip_output_callback;
    netif->mtu = kNetifMtu;
    netif->flags = kNetifFlags;
    return ERR_OK;
}

struct AddNetif {
    Wifi* wifi;
    uint8_t mac[WIFI_MAC_SIZE];
} add_netif;

void wifi_net_tcpip_add_netif_callback(void* context) {
    auto* request = static_cast<AddNetif*>(context);
    Wifi* wifi = request->wifi;
    // tcpip_input as the input function lets the vendor's event thread hand in frames without
    // being lwIP's thread.
    netif_add(&wifi->netif, nullptr, wifi_net_tcpip_netif_init_callback, tcpip_input);
    netif_set_default(&wifi->netif);
    // The address must be in place before the first up, which derives the link-local address from
    // it.
    wifi->netif.hwaddr_len = WIFI_MAC_SIZE;
    memcpy(wifi->netif.hwaddr, request->mac, WIFI_MAC_SIZE);
    wifi_net_tcpip_unlock(wifi);
}

void wifi_net_tcpip_netif_status_callback(struct netif* netif) {
    qoro_check(netif != nullptr);
    // Before this up has made its address, the state seen is the last up's.
    if (instance == nullptr || !instance->ipv6_address_made) {
        return;
    }
    const uint8_t state = netif_ip6_addr_state(netif, 0);
    QORO_LOG_D(TAG, "Netif ipv6 addr status changed: 0x%02x", state);
    // The valid bit is part of the preferred and deprecated states but not of the tentative one,
    // so a probe still running does not end the wait.
    if ((state & IP6_ADDR_VALID) != 0) {
        QORO_LOG_D(TAG, "IPv6 address is valid");
    } else if (state == IP6_ADDR_DUPLICATED) {
        // A duplicate releases the waiter too; otherwise the up would sit out the full five
        // seconds for an address that will not become valid.
        QORO_LOG_W(TAG, "Duplicate IPv6 address detected (possible false positive)");
    } else {
        return;
    }
    // Already released (full) is fine: one release is all the waiter needs.
    qoro_semaphore_release(instance->ipv6_ready_semaphore);
}

void wifi_net_tcpip_netif_up_callback(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // netif_set_up can itself call the status callback, so the flag has to be down before it.
    wifi->ipv6_address_made = false;
    netif_set_up(&wifi->netif);
    netif_set_link_up(&wifi->netif);
    netif_set_ip6_autoconfig_enabled(&wifi->netif, 1);
    // The 1 derives the interface part of the address from the 48-bit MAC. The address goes into
    // slot 0, the slot read by the status callback and the echo filter.
    netif_create_ip6_linklocal_address(&wifi->netif, 1);
    wifi->ipv6_address_made = true;
    wifi_net_tcpip_unlock(wifi);
}

void wifi_net_tcpip_netif_down_callback(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    netif_set_link_down(&wifi->netif);
    netif_set_down(&wifi->netif);
    wifi->ipv6_address_made = false;
    wifi_net_tcpip_unlock(wifi);
}

void wifi_net_tcpip_input(const uint8_t* frame, uint16_t length) {
    struct netif* netif = &instance->netif;
    const bool preferred = netif_ip6_addr_state(netif, 0) == IP6_ADDR_PREFERRED;
    const bool from_us = memcmp(frame + 6, netif->hwaddr, WIFI_MAC_SIZE) == 0;
    const bool to_us = memcmp(frame, netif->hwaddr, WIFI_MAC_SIZE) == 0;
    // While duplicate address detection runs, an access point may send our own group probe back,
    // and lwIP would take it for another host using the address. The destination is in bytes 0 to
    // 5 and the source in 6 to 11.
    if (!preferred && from_us && !to_us) {
        QORO_LOG_W(TAG, "Dropping packet");
        return;
    }
    struct pbuf* chain = pbuf_alloc(PBUF_RAW, length, PBUF_POOL);
    if (chain == nullptr) {
        return;
    }
    uint16_t offset = 0;
    // A pool allocation may be a chain of smaller buffers, so the frame is spread over them by
    // each one's len.
    for (struct pbuf* q = chain; q != nullptr; q = q->next) {
        memcpy(q->payload, frame + offset, q->len);
        offset = static_cast<uint16_t>(offset + q->len);
    }
    // On ERR_OK lwIP owns the chain and frees it; on an error it is still ours.
    if (netif->input(chain, netif) != ERR_OK) {
        pbuf_free(chain);
    }
}

bool wifi_net_link_up(void) {
    auto* intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    IntercomStatus status = IntercomStatusUnknown;
    qoro_state_get(intercom_get_state(intercom), &status);
    return status == IntercomStatusOk;
}

void wifi_net_intercom_input(const uint8_t* frame, size_t length) {
    // A frame that fills its last piece exactly gets one more byte, so that a
    // full piece always means "continued" to the other side.
    if (length % kIntercomPieceLength == 0 && length < sizeof(intercom_frame)) {
        memcpy(intercom_frame, frame, length);
        intercom_frame[length] = 0;
        frame = intercom_frame;
        ++length;
    }
    size_t sent = intercom_tx(instance->intercom_ch_data, frame, length, kIntercomTxTimeoutMs);
    // Nothing is out yet, so the frame can still be dropped whole without harm to the next one.
    if (sent == 0) {
        ++instance->rx_drop_count;
        QORO_LOG_W(TAG, "RX: Dropped packet (%lu total)",
                   static_cast<unsigned long>(instance->rx_drop_count));
        return;
    }
    // Once a piece is out the rest must follow, or the other side would join
    // the next frame onto this one.
    while (sent < length && wifi_net_link_up()) {
        sent += intercom_tx(instance->intercom_ch_data, frame + sent, length - sent,
                            kIntercomTxTimeoutMs);
    }
}

}  // namespace

void wifi_net_tcpip_init(Wifi* wifi, const uint8_t mac[WIFI_MAC_SIZE]) {
    // A second call stops here, because one interface serves the whole program.
    qoro_check(wifi != nullptr && instance == nullptr);
    instance = wifi;
    add_netif.wifi = wifi;
    memcpy(add_netif.mac, mac, WIFI_MAC_SIZE);
    wifi_net_tcpip_callback(wifi, wifi_net_tcpip_add_netif_callback, &add_netif);
}

void wifi_net_tcpip_netif_up(Wifi* wifi) {
    LOCK_TCPIP_CORE();
    // Registered before the interface goes up, so that no state change of the new address is
    // missed.
    netif_set_status_callback(&wifi->netif, wifi_net_tcpip_netif_status_callback);
    UNLOCK_TCPIP_CORE();
    // A release left by an earlier up (late, after its time-out) is not ours.
    while (qoro_semaphore_acquire(wifi->ipv6_ready_semaphore, 0) == QoroStatusOk) {
    }
    wifi_net_tcpip_callback(wifi, wifi_net_tcpip_netif_up_callback, wifi);
    const QoroStatus status = qoro_semaphore_acquire(wifi->ipv6_ready_semaphore, kIpv6WaitMs);
    LOCK_TCPIP_CORE();
    netif_set_status_callback(&wifi->netif, nullptr);
    UNLOCK_TCPIP_CORE();
    // A time-out is tolerated: the join stands and the other side's traffic does not need lwIP's
    // address. Other failures stop the board.
    if (status == QoroStatusErrorTimeout) {
        QORO_LOG_W(TAG, "IPv6 configuration failed in %d ms, continuing anyway",
                   static_cast<int>(kIpv6WaitMs));
    } else {
        qoro_check(status == QoroStatusOk);
    }
    char text[IP6ADDR_STRLEN_MAX];
    LOCK_TCPIP_CORE();
    // Formatted under the core lock, since lwIP's thread may change the address meanwhile.
    ip6addr_ntoa_r(netif_ip6_addr(&wifi->netif, 0), text, sizeof(text));
    UNLOCK_TCPIP_CORE();
    QORO_LOG_I(TAG, "IPv6 link-local addr: %s", text);
}

void wifi_net_tcpip_netif_down(Wifi* wifi) {
    wifi_net_tcpip_callback(wifi, wifi_net_tcpip_netif_down_callback, wifi);
}

void wifi_net_intercom_rx_callback(const void* data, size_t size, void* context) {
    qoro_check(context != nullptr);
    auto* wifi = static_cast<Wifi*>(context);
    // A message without a full Ethernet header is dropped here and not counted in tx_drop_count,
    // which counts the frames the radio refused.
    if (data == nullptr || size < kMinMessageLength) {
        QORO_LOG_W(TAG, "TX: Dropped message of %u bytes", static_cast<unsigned>(size));
        return;
    }
    const sl_status_t status =
        sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<uint16_t>(size));
    if (status != SL_STATUS_OK) {
        ++wifi->tx_drop_count;
        QORO_LOG_W(TAG, "TX: Dropped packet (%lu total), reason: 0x%lX",
                   static_cast<unsigned long>(wifi->tx_drop_count),
                   static_cast<unsigned long>(status));
    }
}

extern "C" {

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t available = 0;
    const auto* data =
        static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
    // Without the service (a partial start) there is nowhere to send it.
    if (instance == nullptr || available < kFrameDescriptorSize) {
        return SL_STATUS_OK;
    }
    uint16_t length = 0;
    // The descriptor starts with the frame length; memcpy avoids an unaligned read.
    memcpy(&length, data, sizeof(length));
    const uint16_t held = static_cast<uint16_t>(available - kFrameDescriptorSize);
    // The length word is not taken beyond the data present: with 42 bytes held and a word of 1500,
    // length becomes 42.
    if (length > held) {
        length = held;
    }
    const uint8_t* frame = data + kFrameDescriptorSize;
    uint8_t padded[kMinFrameLength];
    // Padding also guarantees that the MAC addresses and the EtherType read below lie inside the
    // frame.
    if (length < kMinFrameLength) {
        memset(padded, 0, sizeof(padded));
        memcpy(padded, frame, length);
        frame = padded;
        length = kMinFrameLength;
    }
    // The EtherType is big-endian on the wire: bytes 0x86, 0xDD give 0x86DD.
    const uint16_t ether_type = static_cast<uint16_t>((frame[12] << 8) | frame[13]);
    if (ether_type == kEtherTypeIpv6) {
        wifi_net_tcpip_input(frame, length);
    } else {
        wifi_net_intercom_input(frame, length);
    }
    return SL_STATUS_OK;
}

// The network manager's own event handler is ignored; the vendor's default handler is installed
// instead.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*,
                                    sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t profile_id) {
    // After a partial start there is no interface to bring up.
    if (instance == nullptr) {
        return SL_STATUS_NOT_INITIALIZED;
    }
    sl_net_wifi_client_profile_t profile = {};
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, profile_id, &profile);
    if (status == SL_STATUS_OK) {
        // Blocks for up to two minutes, and the address wait below can add five seconds. A failed
        // join leaves the lwIP interface untouched.
        status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, kJoinTimeoutMs);
    }
    if (status == SL_STATUS_OK) {
        wifi_net_tcpip_netif_up(instance);
    }
    return status;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    if (instance == nullptr) {
        return SL_STATUS_NOT_INITIALIZED;
    }
    // lwIP stops using the interface before the radio leaves the network.
    wifi_net_tcpip_netif_down(instance);
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

// Only the client role is supported; the three access point hooks refuse.
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, const void*,
                                sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

}
