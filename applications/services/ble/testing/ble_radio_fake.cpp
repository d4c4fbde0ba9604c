/*
 * Replaces the processor's Bluetooth calls with versions that only touch one shared Radio. Each
 * wrapper copies the bytes behind its pointers, lists its plain arguments and passes both to
 * record, which logs the call, runs the hook set for its name and returns the next scripted
 * status. Tests script statuses and hooks beforehand and read the log afterwards. The link between
 * the two is the call's name without its rsi_ble_ or rsi_bt_ prefix; a name spelled differently
 * matches nothing and raises no error.
 */
#include "testing/ble_radio_fake.h"

#include <cstring>

#include "qoro/core/qoro_kernel.h"

namespace ble_testing {

Radio& radio() {
    static Radio instance;
    return instance;
}

// Returns copies in call order, so the result stays usable while further calls are logged.
std::vector<RadioCall> Radio::named(const std::string& name) const {
    std::vector<RadioCall> found;
    for (const RadioCall& call : calls) {
        if (call.name == name) {
            found.push_back(call);
        }
    }
    return found;
}

// Searches from the newest call back and gives nullptr if there was none. The pointer leads into
// the log itself, so a further call may move the entries and leave it dangling.
const RadioCall* Radio::last(const std::string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->name == name) {
            return &*it;
        }
    }
    return nullptr;
}

std::vector<std::string> Radio::names() const {
    std::vector<std::string> all;
    for (const RadioCall& call : calls) {
        all.push_back(call.name);
    }
    return all;
}

// Queues behind what is already scripted: fail("disconnect", 5, 2) makes the next two disconnects
// return 5 and the third 0. Queuing a status of 0 first lets a call succeed before a later one
// fails.
void Radio::fail(const std::string& name, int32_t status, int times) {
    for (int i = 0; i < times; ++i) {
        statuses[name].push_back(status);
    }
}

}  // namespace ble_testing

namespace {

using ble_testing::Bytes;
using ble_testing::radio;

// Copies the data, since the log outlives the caller's buffer. A null pointer gives an empty
// vector whatever the size, so a missing argument shows up as no bytes.
Bytes bytes_of(const void* data, size_t size) {
    if (data == nullptr) {
        return {};
    }
    auto* begin = static_cast<const uint8_t*>(data);
    return Bytes(begin, begin + size);
}

int32_t record(const char* name, Bytes bytes, std::vector<int> args = {}) {
    // Logged before the hook runs, so the hook finds its own call in the log and calls it makes
    // itself are listed after it.
    radio().calls.push_back({name, std::move(bytes), std::move(args), qoro_get_tick()});
    auto hook = radio().on_call.find(name);
    // A name may be mapped to an empty function, which would throw if called.
    if (hook != radio().on_call.end() && hook->second) {
        hook->second();
    }
    // Read only after the hook, so a status the hook queues under this name already applies to the
    // current call. A name never scripted gets an empty queue here and thus returns 0.
    auto& queue = radio().statuses[name];
    if (queue.empty()) {
        return 0;
    }
    int32_t status = queue.front();
    queue.pop_front();
    return status;
}

}  // namespace

int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
    int32_t status = record("get_local_device_address", {});
    // With a scripted failure the caller's buffer stays as it was.
    if (status == 0) {
        std::memcpy(resp, radio().local_address, 6);
    }
    return status;
}
int32_t rsi_ble_set_random_address_with_value(uint8_t* random_addr) {
    return record("set_random_address", bytes_of(random_addr, 6));
}
int32_t rsi_ble_clear_acceptlist(void) {
    return record("clear_acceptlist", {});
}
int32_t rsi_ble_addto_acceptlist(const uint8_t* dev_address, uint8_t dev_addr_type) {
    return record("addto_acceptlist", bytes_of(dev_address, 6), {dev_addr_type});
}
// The selected power is written before the status is drawn, so it is set even when the call is
// scripted to fail.
int32_t rsi_ble_set_ae_params(const rsi_ble_ae_adv_params_t* params, int8_t* selected_tx_power) {
    *selected_tx_power = 8;
    return record("set_ae_params", bytes_of(params, sizeof(*params)));
}
int32_t rsi_ble_ae_set_scan_params(const rsi_ble_ae_set_scan_params_t* params) {
    return record("ae_set_scan_params", bytes_of(params, sizeof(*params)));
}
int32_t rsi_ble_set_ae_data(const rsi_ble_ae_data_t* data) {
    // Keeps the payload without the structure around it, so a test can compare the advertised
    // bytes directly; the fields that steer it go to args.
    return record("set_ae_data", bytes_of(data->data, data->data_len),
                  {data->type, data->adv_handle, data->operation, data->frag_pref});
}
int32_t rsi_ble_start_ae_advertising(const rsi_ble_ae_adv_enable_t* adv_enable) {
    // The enable field is repeated in args, so starting and stopping can be told apart without
    // unpacking the structure.
    return record("start_ae_advertising", bytes_of(adv_enable, sizeof(*adv_enable)),
                  {adv_enable->enable});
}
int32_t rsi_ble_disconnect(const uint8_t* dev_address) {
    return record("disconnect", bytes_of(dev_address, 6));
}
int32_t rsi_ble_setphy(const uint8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy,
                       uint16_t coded_phy) {
    return record("setphy", bytes_of(remote_dev_address, 6), {tx_phy, rx_phy, coded_phy});
}
int32_t rsi_ble_set_data_len(const uint8_t* remote_dev_address, uint16_t tx_octets,
                             uint16_t tx_time) {
    return record("set_data_len", bytes_of(remote_dev_address, 6), {tx_octets, tx_time});
}
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode,
                                            uint8_t buf_cnt) {
    return record("set_wo_resp_notify_buf_info", bytes_of(dev_addr, 6), {buf_mode, buf_cnt});
}
int32_t rsi_ble_smp_pair_request(const uint8_t* remote_dev_address, uint8_t io_capability,
                                 uint8_t mitm_req) {
    return record("smp_pair_request", bytes_of(remote_dev_address, 6), {io_capability, mitm_req});
}
int32_t rsi_ble_smp_pair_response(const uint8_t* remote_dev_address, uint8_t io_capability,
                                  uint8_t mitm_req) {
    return record("smp_pair_response", bytes_of(remote_dev_address, 6), {io_capability, mitm_req});
}
int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_dev_address, uint8_t reply_type,
                              const uint8_t* ltk) {
    // The address comes first, then the key: 22 bytes with a key, but only 6 when ltk is null.
    Bytes bytes = bytes_of(remote_dev_address, 6);
    Bytes key = bytes_of(ltk, 16);
    bytes.insert(bytes.end(), key.begin(), key.end());
    return record("ltk_req_reply", bytes, {reply_type});
}
// The address is left out here, so bytes holds nothing but the data, and offset and length are
// found in args.
int32_t rsi_ble_gatt_read_response(const uint8_t*, uint8_t read_type, uint16_t handle,
                                   uint16_t offset, uint16_t length, const uint8_t* data) {
    return record("gatt_read_response", bytes_of(data, length),
                  {read_type, handle, offset, length});
}
int32_t rsi_ble_att_error_response(const uint8_t* dev_addr, uint16_t handle, uint8_t opcode,
                                   uint8_t error) {
    return record("att_error_response", bytes_of(dev_addr, 6), {handle, opcode, error});
}
int32_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type) {
    return record("gatt_write_response", bytes_of(dev_addr, 6), {type});
}
int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr) {
    return record("indicate_confirm", bytes_of(dev_addr, 6));
}
// Bytes holds the 6-byte address followed by the value, so the value starts at offset 6. The
// length in args is the value's alone: a value of 3 bytes gives 9 bytes and a length of 3.
int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                               const uint8_t* data) {
    Bytes bytes = bytes_of(dev_addr, 6);
    Bytes value = bytes_of(data, data_len);
    bytes.insert(bytes.end(), value.begin(), value.end());
    return record("indicate_value", bytes, {handle, data_len});
}
// Laid out like an indication, so only the name in the log tells the two apart.
int32_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len,
                             const uint8_t* data) {
    Bytes bytes = bytes_of(dev_addr, 6);
    Bytes value = bytes_of(data, data_len);
    bytes.insert(bytes.end(), value.begin(), value.end());
    return record("notify_value", bytes, {handle, data_len});
}
// Hands out the next free handle without moving it on; that happens when attributes are added, so
// a second service added before any attribute would get the same start. All services share one
// handler address, which therefore cannot tell them apart.
int32_t rsi_ble_add_service(uuid_t, rsi_ble_resp_add_serv_t* response) {
    static int handler;
    response->serv_handler = &handler;
    response->start_handle = radio().next_start_handle;
    return record("add_service", {});
}
int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* request) {
    // Keeps the next start one past the highest handle seen: from 1, attributes at 2, 3 and 4 move
    // it to 5, and a lower handle added later leaves it there. This happens even if the call is
    // scripted to fail.
    if (request->handle >= radio().next_start_handle) {
        radio().next_start_handle = static_cast<uint16_t>(request->handle + 1);
    }
    return record("add_attribute", bytes_of(request->data, request->data_len), {request->handle});
}
int32_t rsi_ble_set_local_irk_value(const uint8_t* irk) {
    return record("set_local_irk_value", bytes_of(irk, 16));
}
// The size is filled in whatever status is returned.
int32_t rsi_ble_get_resolving_list_size(uint8_t* size) {
    *size = 4;
    return record("get_resolving_list_size", {});
}
// The last two pointers are not logged; a test sees only the operation, the address and its type.
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_addr_type,
                           const uint8_t* remote_addr, const uint8_t*, const uint8_t*) {
    return record("resolvlist", bytes_of(remote_addr, 6), {process_type, remote_addr_type});
}
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t rpa_timeout) {
    return record("set_addr_resolution_enable", {}, {enable, rpa_timeout});
}
int32_t rsi_ble_set_privacy_mode(uint8_t remote_addr_type, const uint8_t* remote_addr,
                                 uint8_t privacy_mode) {
    return record("set_privacy_mode", bytes_of(remote_addr, 6), {remote_addr_type, privacy_mode});
}
