/*
 * Keeps this side's copy of the characteristic values and exchanges them with the firmware over
 * channel 5. A received frame enters at on_frame, which checks it and splits it by source: system
 * frames complete the command in flight and release the next one, while service frames are walked
 * record by record, ending this side's exchanges or storing what a central wrote. Outgoing values
 * pass through send_value or init_service, which mark a characteristic as waiting until a Response
 * or give_up ends the exchange. The constructor sizes the per-service state from the static table,
 * so an index valid in one is valid in the other.
 */
#include "peer_ble.h"

#include <algorithm>
#include <cstring>

#include "ble_gatt_db.h"

namespace peer {

// A position in this table is the number used on the wire and in "4.1" style names, so entries
// can't be reordered or left out. ble_default_values has to give a first value to those whose
// initial size is 0.
const std::array<BleServiceInfo, BLE_SERVICE_COUNT>& ble_services() {
    static const std::array<BleServiceInfo, BLE_SERVICE_COUNT> services = {{
        {"Generic Access", {{"Device Name", 0x02, 0}, {"Appearance", 0x02, 0}}},
        {"Generic Attribute", {{"Service Changed", 0x20, 4}}},
        {"Device Information",
         {{"Serial Number", 0x02, 0},
          {"Hardware Revision", 0x02, 0},
          {"Software Revision", 0x02, 0}}},
        {"Battery Service", {{"Battery Level", 0x12, 1}, {"Battery Status", 0x12, 3}}},
        {"Nordic UART", {{"Uart Rx", 0x08, 237}, {"Uart Tx", 0x22, 237}, {"Uart Cnt", 0x0A, 4}}},
        {"HM10 UART", {{"HM10 Rx", 0x0A, 237}, {"HM10 Tx", 0x12, 237}}},
    }};
    return services;
}

// Splits at the first dot, so no service name may contain one. Name and number can be mixed:
// "Nordic UART.1" and "4.1" both give service 4, index 1. On failure the outputs are left
// untouched.
bool ble_find_characteristic(const std::string& text, uint8_t* service, uint16_t* index) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string left = text.substr(0, dot);
    const std::string right = text.substr(dot + 1);
    const auto& services = ble_services();
    for (size_t s = 0; s < services.size(); ++s) {
        // Numbers are compared as text, not parsed, so "04.1" matches nothing.
        if (left != services[s].name && left != std::to_string(s)) {
            continue;
        }
        const auto& characteristics = services[s].characteristics;
        for (size_t c = 0; c < characteristics.size(); ++c) {
            if (right == characteristics[c].name || right == std::to_string(c)) {
                *service = static_cast<uint8_t>(s);
                *index = static_cast<uint16_t>(c);
                return true;
            }
        }
    }
    return false;
}

// The table is indexed by the status itself, so it must hold a name for each value below
// BleServiceStatusCount, in that order.
const char* ble_status_name(uint8_t status) {
    static const char* const names[] = {"Reset",       "Initialization", "Ready", "Advertising",
                                        "Connectable", "Connected",      "Error"};
    return status < BleServiceStatusCount ? names[status] : "unknown";
}

namespace {

// The result is exactly size bytes: "1.0" in 16 becomes three characters and thirteen zeros. A
// longer text is cut, and then no NUL ends it.
BleBytes padded(const char* text, size_t size) {
    BleBytes bytes(size, 0);
    std::memcpy(bytes.data(), text, std::min(size, std::strlen(text)));
    return bytes;
}

}  // namespace

// The lengths matter as much as the contents, since the first value fixes the size of a
// characteristic that starts with none. Battery Level has a size already and is given here so that
// it starts at 100.
std::vector<std::pair<uint16_t, BleBytes>> ble_default_values(uint8_t service) {
    switch (service) {
        case BleServiceIndexGenericAccess:
            return {{0, padded("Zorvik", 20)}, {1, {0, 0}}};
        case BleServiceIndexDeviceInfo:
            return {{0, padded("00000001", 16)}, {1, padded("1.0", 16)}, {2, padded("1.0", 16)}};
        case BleServiceIndexBattery:
            return {{0, {100}}};
        default:
            return {};
    }
}

// Records follow each other without gaps, header then value, and the data_size in each header is
// what tells where the next one starts. The value's size must fit that 16-bit field.
BlePack& BlePack::request(uint16_t index, uint32_t number, const BleBytes& value) {
    BleCharacteristicDataHeader header = {};
    header.index = index;
    header.data_size = static_cast<uint16_t>(value.size());
    header.frame_type = BleIntercomFrameTypeRequest;
    header.seq_num = number;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    records_.insert(records_.end(), bytes, bytes + sizeof(header));
    records_.insert(records_.end(), value.begin(), value.end());
    ++count_;
    return *this;
}

// data_size stays 0 from the zeroed header: a Response names the index and number and carries no
// value.
BlePack& BlePack::response(uint16_t index, uint32_t number) {
    BleCharacteristicDataHeader header = {};
    header.index = index;
    header.frame_type = BleIntercomFrameTypeResponse;
    header.seq_num = number;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    records_.insert(records_.end(), bytes, bytes + sizeof(header));
    ++count_;
    return *this;
}

// The count comes first but is known only when the last record is added, so the records are
// gathered apart and joined here. A pack without records is a bare count of 0.
BleBytes BlePack::bytes() const {
    BleIntercomServiceData head = {count_};
    BleBytes out(sizeof(head));
    std::memcpy(out.data(), &head, sizeof(head));
    out.insert(out.end(), records_.begin(), records_.end());
    return out;
}

BleBytes ble_frame(uint8_t source, uint8_t command, uint16_t service_index, uint32_t num,
                   uint8_t frame_type, const BleBytes& data, uint8_t result) {
    BleIntercomFrameHeader header = {};
    header.result = result;
    header.command = command;
    header.service_index = service_index;
    header.num = num;
    header.source = source;
    header.frame_type = frame_type;
    header.data_size = static_cast<uint32_t>(data.size());
    BleBytes out(sizeof(header));
    std::memcpy(out.data(), &header, sizeof(header));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Later code indexes characteristics with [] once a frame or index has been checked against these
// sizes, so they must not change afterwards.
BleChannel::BleChannel(Link& link) : ChannelProtocol(link, IntercomChannelIdBle) {
    for (size_t s = 0; s < services_.size(); ++s) {
        services_[s].characteristics.resize(ble_services()[s].characteristics.size());
    }
}

// ---- system commands

uint32_t BleChannel::command(uint8_t code, const BleBytes& data) {
    // The firmware's service objects start their numbers again after a Deinit.
    if (code == BleCommandDeinit) {
        // The values themselves are kept, so that a later Init can send them again. Waiting flags
        // are cleared because an exchange from before the Deinit will not be completed.
        for (Service& service : services_) {
            service.initialised = false;
            for (Characteristic& c : service.characteristics) {
                c.number = 0;
                c.waiting = false;
                c.queued = false;
            }
        }
    }
    // The num is taken when the command is queued, not when it leaves, so the caller can look for
    // the reply by it at once.
    const uint32_t num = next_num_++;
    BleBytes frame =
        ble_frame(BleIntercomFrameSourceSystem, code, 0, num, BleIntercomFrameTypeRequest, data);
    commands_.emplace_back(code, std::move(frame));
    send_next_command();
    return num;
}

// Sends until a command that expects a reply has left. With Deinit, Init and Enable queued, one
// call sends Deinit and Init, and Enable stays until Init's reply or abandon.
void BleChannel::send_next_command() {
    while (!outstanding_ && !commands_.empty()) {
        // The pair is moved into a local first, because pop_front destroys the queue's element.
        auto [code, frame] = std::move(commands_.front());
        commands_.pop_front();
        send(frame.data(), frame.size());
        if (code == BleCommandDeinit || code == BleCommandSetStatus) {
            continue;
        }
        BleIntercomFrameHeader header;
        std::memcpy(&header, frame.data(), sizeof(header));
        outstanding_ = true;
        outstanding_code_ = code;
        outstanding_num_ = header.num;
    }
}

// Clearing the flag lets the next command out. If the reply still comes later, it no longer
// matches what is in flight and is counted as malformed.
void BleChannel::abandon() {
    outstanding_ = false;
    send_next_command();
}

// The pointer leads into replies_, which may reallocate when another reply is added, so copy what
// is needed before letting more frames in.
const BleSystemReply* BleChannel::reply(uint8_t code, uint32_t num) const {
    for (const BleSystemReply& r : replies_) {
        if (r.header.command == code && r.header.num == num) {
            return &r;
        }
    }
    return nullptr;
}

void BleChannel::on_system_frame(const BleIntercomFrameHeader& header, const uint8_t* data) {
    if (header.frame_type == BleIntercomFrameTypeRequest) {
        // SetStatus is the one Request taken here, and its size must be checked before the copy
        // into BleState.
        if (header.command != BleCommandSetStatus || !ble_state_check(data, header.data_size)) {
            ++malformed_;
            return;
        }
        BleState state;
        std::memcpy(&state, data, sizeof(state));
        BleStatusReport report{state.status, ""};
        // A leading NUL means no remote device. strnlen bounds the text, as an address filling the
        // whole field would have no NUL at its end.
        if (state.remote_device_address[0] != 0) {
            report.address.assign(state.remote_device_address,
                                  strnlen(state.remote_device_address, BLE_ADDRESS_TEXT_SIZE));
        }
        reports_.push_back(report);
        if (status_callback_) {
            status_callback_(report);
        }
        return;
    }
    if (!outstanding_ || header.command != outstanding_code_ || header.num != outstanding_num_) {
        ++malformed_;
        return;
    }
    replies_.push_back({header, BleBytes(data, data + header.data_size)});
    // Must be cleared before the call below, whose loop sends nothing while a command is
    // outstanding.
    outstanding_ = false;
    send_next_command();
}

// ---- services

void BleChannel::send_service_frame(uint8_t service, uint8_t command, uint8_t frame_type,
                                    const BleBytes& pack) {
    // One counter per service numbers its Init, Update and acknowledgement frames alike; it is
    // separate from the numbers of the characteristics.
    BleBytes frame = ble_frame(BleIntercomFrameSourceService, command, service,
                               services_[service].num++, frame_type, pack);
    send(frame.data(), frame.size());
}

// An unknown service or index throws through at(). Each characteristic given is marked as waiting,
// so a set() made before the Init Response is queued rather than sent.
void BleChannel::init_service(uint8_t service,
                              const std::vector<std::pair<uint16_t, BleBytes>>& values) {
    Service& s = services_.at(service);
    BlePack pack;
    for (const auto& [index, value] : values) {
        Characteristic& c = s.characteristics.at(index);
        c.value = value;
        c.waiting = true;
        pack.request(index, c.number, value);
    }
    // Cleared so that a caller waiting for initialised() sees the answer to this Init and not that
    // of an earlier one.
    s.initialised = false;
    send_service_frame(service, BleServiceCommandInit, BleIntercomFrameTypeRequest, pack.bytes());
}

// The number goes out as it stands and moves on when the Response arrives, so a value sent after
// give_up reuses the number of the one given up.
void BleChannel::send_value(uint8_t service, uint16_t index, const BleBytes& value) {
    Characteristic& c = services_[service].characteristics[index];
    c.value = value;
    c.waiting = true;
    send_service_frame(service, BleServiceCommandUpdate, BleIntercomFrameTypeRequest,
                       BlePack().request(index, c.number, value).bytes());
}

// Only the newest waiting value is kept. Setting A, B and C in quick succession sends A, lets C
// replace B, and sends C when A's exchange ends.
void BleChannel::set(uint8_t service, uint16_t index, const BleBytes& value) {
    Characteristic& c = services_.at(service).characteristics.at(index);
    if (c.waiting) {
        c.next = value;
        c.queued = true;
        return;
    }
    send_value(service, index, value);
}

void BleChannel::give_up(uint8_t service, uint16_t index) {
    Characteristic& c = services_.at(service).characteristics.at(index);
    c.waiting = false;
    if (c.queued) {
        c.queued = false;
        send_value(service, index, c.next);
    }
}

// Also true after give_up with nothing queued, so it tells that the exchange is over, not that the
// firmware accepted the value.
bool BleChannel::settled(uint8_t service, uint16_t index) const {
    const Characteristic& c = services_.at(service).characteristics.at(index);
    return !c.waiting && !c.queued;
}

const BleBytes& BleChannel::value(uint8_t service, uint16_t index) const {
    return services_.at(service).characteristics.at(index).value;
}

uint32_t BleChannel::number(uint8_t service, uint16_t index) const {
    return services_.at(service).characteristics.at(index).number;
}

void BleChannel::hold_acknowledgements(bool hold) {
    hold_ = hold;
    // hold_ is already false here, otherwise acknowledge would put each entry straight back into
    // held_. The numbers were recorded when the Requests came, so they stay right although the
    // characteristic's number has moved on.
    if (!hold) {
        std::vector<Acknowledgement> held = std::move(held_);
        held_.clear();
        for (const Acknowledgement& a : held) {
            acknowledge(a);
        }
    }
}

void BleChannel::acknowledge(const Acknowledgement& acknowledgement) {
    if (hold_) {
        held_.push_back(acknowledgement);
        return;
    }
    BlePack pack;
    for (const auto& [index, number] : acknowledgement.records) {
        pack.response(index, number);
    }
    send_service_frame(acknowledgement.service, BleServiceCommandUpdate,
                       BleIntercomFrameTypeResponse, pack.bytes());
}

void BleChannel::take_response(Service& service, uint8_t service_index, uint16_t index, bool init) {
    Characteristic& c = service.characteristics[index];
    // The Init Response answers every characteristic, asked for or not.
    if (!c.waiting && !init) {
        ++stray_responses_;
        return;
    }
    // The number advances once per finished exchange: a Device Name sent with number 0 in the Init
    // leaves 1 for the next Update. A queued value has to go after this step, or it would repeat
    // the old number.
    c.waiting = false;
    ++c.number;
    if (c.queued) {
        c.queued = false;
        send_value(service_index, index, c.next);
    }
}

void BleChannel::on_service_frame(const BleIntercomFrameHeader& header, const uint8_t* data,
                                  size_t size) {
    const uint8_t service_index = static_cast<uint8_t>(header.service_index);
    Service& service = services_[service_index];
    const size_t count = service.characteristics.size();
    // The walk below indexes characteristics by the record's index without a test of its own, so
    // it relies on this check. A frame with result 0 also stops here and leaves its characteristic
    // waiting until give_up.
    if (!header.result || !ble_intercom_service_data_check(data, size, count)) {
        ++malformed_;
        return;
    }
    ++service_frames_;
    const bool init = header.command == BleServiceCommandInit;
    if (init) {
        const auto* head = reinterpret_cast<const uint8_t*>(&header);
        service.init_response.assign(head, head + sizeof(header));
        service.init_response.insert(service.init_response.end(), data, data + size);
        service.initialised = true;
    }
    // The callback captures nothing and gets a single context pointer, so all it needs travels in
    // this struct.
    struct Walk {
        BleChannel* self;
        Service* service;
        uint8_t service_index;
        bool init;
        Acknowledgement acknowledgement;
    } walk{this, &service, service_index, init, {service_index, {}}};
    ble_intercom_service_data_for_each(
        data,
        [](const BleCharacteristicDataHeader* record, const uint8_t* value, void* context) {
            auto* w = static_cast<Walk*>(context);
            // Records are handled in order. With number 3 waiting, a Response makes it 4, and a
            // Request after it in the same frame is then taken and acknowledged with 4, leaving 5,
            // unless a queued value has just gone out.
            if (record->frame_type == BleIntercomFrameTypeResponse) {
                w->self->take_response(*w->service, w->service_index, record->index, w->init);
                return true;
            }
            Characteristic& c = w->service->characteristics[record->index];
            if (c.waiting) {
                // Ours crossed it; the firmware drops its own on seeing ours.
                ++w->self->crossed_requests_;
                return true;
            }
            c.value.assign(value, value + record->data_size);
            // The acknowledgement carries this side's number from before the step. Both directions
            // share the counter, so a central's write advances it just as a Response does.
            w->acknowledgement.records.emplace_back(record->index, c.number);
            ++c.number;
            BleCentralWrite write{w->service_index, record->index, c.value};
            w->self->writes_.push_back(write);
            if (w->self->write_callback_) {
                w->self->write_callback_(write);
            }
            return true;
        },
        &walk);
    // One frame acknowledges all the Requests of the walk. A frame holding only Responses gets no
    // answer, which keeps the two sides from acknowledging each other endlessly.
    if (!walk.acknowledgement.records.empty()) {
        acknowledge(walk.acknowledgement);
    }
}

void BleChannel::on_frame(const uint8_t* data, size_t size) {
    // The check comes before the header is read; after it, header.data_size is used as the length
    // of the body.
    if (ble_intercom_frame_check(data, size) != BleIntercomFrameOk) {
        ++malformed_;
        return;
    }
    BleIntercomFrameHeader header;
    std::memcpy(&header, data, sizeof(header));
    const uint8_t* body = data + sizeof(header);
    if (header.source == BleIntercomFrameSourceSystem) {
        on_system_frame(header, body);
    } else {
        on_service_frame(header, body, header.data_size);
    }
}

}  // namespace peer
