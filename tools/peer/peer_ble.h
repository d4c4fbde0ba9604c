// Channel 5, the Bluetooth LE service's (ble_intercom_frame.h, the firmware's
// own definition), from the side that owns the values.
//
// System commands go one at a time: the next leaves once the previous one's
// reply (matched by command and num) is in; Deinit and SetStatus get none.
// The firmware's SetStatus Requests are kept as status reports and never
// answered.
//
// Services: Init with values, then Update Requests, stop-and-wait per
// characteristic with this side's own number; the firmware's Request records
// (a central's writes, in its Update Requests and Responses alike) are taken
// and acknowledged. Where both sides changed a value at once, this side's
// value stands: the firmware's crossing Request is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ble_intercom_frame.h"
#include "peer_channel.h"

namespace peer {

using BleBytes = std::vector<uint8_t>;

// The firmware's GATT database as this side sees it: names and counts.
struct BleCharacteristicInfo {
    const char* name;
    uint8_t properties;    // read 0x02, write 0x08, notify 0x10, indicate 0x20
    uint8_t initial_size;  // 0: none until this side's first value, which fixes it
};
struct BleServiceInfo {
    const char* name;
    std::vector<BleCharacteristicInfo> characteristics;
};
const std::array<BleServiceInfo, BLE_SERVICE_COUNT>& ble_services();
// "Nordic UART.Uart Tx" or "4.1"; false when no such characteristic.
bool ble_find_characteristic(const std::string& text, uint8_t* service, uint16_t* index);
const char* ble_status_name(uint8_t status);
// What this side gives at a service's first Init: the characteristics without
// a value of their own get one (texts padded with NULs, room for later ones).
std::vector<std::pair<uint16_t, BleBytes>> ble_default_values(uint8_t service);

struct BleSystemReply {
    BleIntercomFrameHeader header;
    BleBytes data;
};

struct BleStatusReport {
    uint8_t status;
    std::string address;  // empty with no peer
};

// A value the firmware's side changed (a central wrote it).
struct BleCentralWrite {
    uint8_t service;
    uint16_t index;
    BleBytes value;
};

class BleChannel : public ChannelProtocol {
  public:
    explicit BleChannel(Link& link);

    // ---- system commands
    // Queues the command; returns its num. A Deinit also restarts this side's
    // numbers, as the firmware's.
    uint32_t command(uint8_t code, const BleBytes& data = {});
    // Nothing sent and unanswered, nothing waiting to be sent.
    bool idle() const { return !outstanding_ && commands_.empty(); }
    // Gives up on the command in flight (one the firmware will not answer).
    void abandon();
    const std::vector<BleSystemReply>& replies() const { return replies_; }
    const BleSystemReply* reply(uint8_t code, uint32_t num) const;
    const std::vector<BleStatusReport>& status_reports() const { return reports_; }
    void on_status(std::function<void(const BleStatusReport&)> callback) {
        status_callback_ = std::move(callback);
    }

    // ---- services
    // An Init carrying a Request for each value given (index, value).
    void init_service(uint8_t service, const std::vector<std::pair<uint16_t, BleBytes>>& values);
    bool initialised(uint8_t service) const { return services_.at(service).initialised; }
    // The firmware's Init Response as it came (header and pack).
    const BleBytes& init_response(uint8_t service) const {
        return services_.at(service).init_response;
    }
    // A new value: sent now, or once the characteristic's exchange ends.
    void set(uint8_t service, uint16_t index, const BleBytes& value);
    // Ends this side's exchange without a Response (a value the firmware refused),
    // the number unchanged, and sends what waited behind it.
    void give_up(uint8_t service, uint16_t index);
    // Nothing of this side's waits for the firmware's Response.
    bool settled(uint8_t service, uint16_t index) const;
    const BleBytes& value(uint8_t service, uint16_t index) const;
    uint32_t number(uint8_t service, uint16_t index) const;
    const std::vector<BleCentralWrite>& writes() const { return writes_; }
    void on_write(std::function<void(const BleCentralWrite&)> callback) {
        write_callback_ = std::move(callback);
    }
    // While held, the firmware's Requests are taken but not yet acknowledged.
    void hold_acknowledgements(bool hold);

    // ---- what came, and raw sending
    void send_raw(const BleBytes& frame) { send(frame.data(), frame.size()); }
    size_t malformed() const { return malformed_; }
    // Responses for characteristics that waited for none, crossing Requests ignored.
    size_t stray_responses() const { return stray_responses_; }
    size_t crossed_requests() const { return crossed_requests_; }
    size_t service_frames_received() const { return service_frames_; }

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    struct Characteristic {
        BleBytes value;
        uint32_t number = 0;
        bool waiting = false;  // our Request is out
        bool queued = false;   // a newer value waits for the exchange's end
        BleBytes next;
    };
    struct Service {
        std::vector<Characteristic> characteristics;
        uint32_t num = 0;
        bool initialised = false;
        BleBytes init_response;
    };
    struct Acknowledgement {
        uint8_t service;
        std::vector<std::pair<uint16_t, uint32_t>> records;  // index, number
    };

    void send_next_command();
    void on_system_frame(const BleIntercomFrameHeader& header, const uint8_t* data);
    void on_service_frame(const BleIntercomFrameHeader& header, const uint8_t* data, size_t size);
    void take_response(Service& service, uint8_t service_index, uint16_t index, bool init);
    void send_value(uint8_t service, uint16_t index, const BleBytes& value);
    void send_service_frame(uint8_t service, uint8_t command, uint8_t frame_type,
                            const BleBytes& pack);
    void acknowledge(const Acknowledgement& acknowledgement);

    std::deque<std::pair<uint8_t, BleBytes>> commands_;
    bool outstanding_ = false;
    uint8_t outstanding_code_ = 0;
    uint32_t outstanding_num_ = 0;
    uint32_t next_num_ = 1;
    std::vector<BleSystemReply> replies_;
    std::vector<BleStatusReport> reports_;
    std::function<void(const BleStatusReport&)> status_callback_;

    std::array<Service, BLE_SERVICE_COUNT> services_;
    std::vector<BleCentralWrite> writes_;
    std::function<void(const BleCentralWrite&)> write_callback_;
    bool hold_ = false;
    std::vector<Acknowledgement> held_;
    size_t malformed_ = 0;
    size_t stray_responses_ = 0;
    size_t crossed_requests_ = 0;
    size_t service_frames_ = 0;
};

// A pack of Request records (index, number, value) and Response records.
class BlePack {
  public:
    BlePack& request(uint16_t index, uint32_t number, const BleBytes& value);
    BlePack& response(uint16_t index, uint32_t number);
    BleBytes bytes() const;

  private:
    BleBytes records_;
    uint32_t count_ = 0;
};

// A whole channel-5 frame: header then data.
BleBytes ble_frame(uint8_t source, uint8_t command, uint16_t service_index, uint32_t num,
                   uint8_t frame_type, const BleBytes& data, uint8_t result = 1);

}  // namespace peer
