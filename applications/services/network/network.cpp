/*
 * Makes opening the record "network" double as waiting for lwIP: the hook creates it once lwIP's
 * own thread has run the callback.
 */
#include "network.h"

#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_semaphore.h"

namespace {

// Indexed by NetworkNetif. The pairs carry no NUL, so they are copied letter by letter.
constexpr char netif_names[NetworkNetifCount][2] = {{'W', 'L'}, {'E', 'X'}};

}  // namespace

extern "C" {

void network_on_system_start(void) {
    QoroSemaphore* ready = qoro_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, ready);
    // The semaphore starts at 0, so this blocks until the callback releases it.
    qoro_check(qoro_semaphore_acquire(ready, QoroWaitForever) == QoroStatusOk);
    qoro_semaphore_free(ready);
    qoro_record_create(RECORD_NETWORK, NETWORK_TOKEN);
}

void network_tcpip_init_done_callback(void* arg) {
    qoro_check(arg != nullptr);
    qoro_check(qoro_semaphore_release(static_cast<QoroSemaphore*>(arg)) == QoroStatusOk);
}

void network_netif_assign_name(struct netif* netif, NetworkNetif id) {
    qoro_check(netif != nullptr);
    // NetworkNetifCount is 2, one past the last row, and is refused before the table is read.
    qoro_check(id < NetworkNetifCount);
    netif->name[0] = netif_names[id][0];
    netif->name[1] = netif_names[id][1];
}

void network_init_current_thread(Network* handle) {
    qoro_check(handle == NETWORK_TOKEN);
}

void network_deinit_current_thread(Network* handle) {
    qoro_check(handle == NETWORK_TOKEN);
}

}  // extern "C"
