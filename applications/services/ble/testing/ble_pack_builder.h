// Builds channel-5 service packs and frames for tests, from the shared structures.
#pragma once

#include <cstring>
#include <vector>

#include "ble_intercom_frame.h"

namespace ble_testing {

// Gathers records as raw bytes and puts the count in front only when bytes() is called, so count
// and truncate may come anywhere in the chain, while records and trailing zeros land in call
// order. Building leaves the object unchanged, so one builder can be both checked and read out.
class PackBuilder {
  public:
    PackBuilder& record(uint16_t index, uint8_t frame_type, uint32_t seq_num,
                        const std::vector<uint8_t>& value) {
        BleCharacteristicDataHeader header = {};
        header.index = index;
        // The field keeps 16 bits, so a value has to stay below 65536 bytes for the header to
        // match what is appended.
        header.data_size = static_cast<uint16_t>(value.size());
        header.frame_type = frame_type;
        header.seq_num = seq_num;
        append(&header, sizeof(header));
        append(value.data(), value.size());
        ++count_;
        return *this;
    }
    PackBuilder& request(uint16_t index, const std::vector<uint8_t>& value, uint32_t seq = 0) {
        return record(index, BleIntercomFrameTypeRequest, seq, value);
    }
    PackBuilder& response(uint16_t index, uint32_t seq = 0) {
        return record(index, BleIntercomFrameTypeResponse, seq, {});
    }
    PackBuilder& trailing(size_t zeros) {
        // The zeros are not counted as a record, so the pack gets longer than its count accounts
        // for.
        records_.resize(records_.size() + zeros, 0);
        return *this;
    }
    PackBuilder& count(uint32_t value) {
        forced_count_ = value;
        // A separate flag, so that a count of 0 can be forced too.
        forced_ = true;
        return *this;
    }
    PackBuilder& truncate(size_t size) {
        truncate_ = size;
        return *this;
    }
    std::vector<uint8_t> bytes() const {
        // With two records and count(5) the head says 5 while two records follow; without count it
        // says 2.
        BleIntercomServiceData head = {forced_ ? forced_count_ : count_};
        std::vector<uint8_t> out(sizeof(head));
        std::memcpy(out.data(), &head, sizeof(head));
        out.insert(out.end(), records_.begin(), records_.end());
        // 0 stands for no cut, so an empty pack cannot be made this way, and a size at or beyond
        // the length leaves the pack whole. The cut applies to the finished pack, so it may fall
        // inside the count or inside a record.
        if (truncate_ != 0 && truncate_ < out.size()) {
            out.resize(truncate_);
        }
        return out;
    }
    bool check(size_t char_count) const {
        std::vector<uint8_t> pack = bytes();
        return ble_intercom_service_data_check(pack.data(), pack.size(), char_count);
    }

  private:
    void append(const void* data, size_t size) {
        auto* bytes = static_cast<const uint8_t*>(data);
        records_.insert(records_.end(), bytes, bytes + size);
    }
    std::vector<uint8_t> records_;
    uint32_t count_ = 0;
    uint32_t forced_count_ = 0;
    bool forced_ = false;
    size_t truncate_ = 0;
};

// A whole service frame: header then data.
inline std::vector<uint8_t> service_frame(uint8_t command, uint8_t service_index, uint32_t num,
                                          const std::vector<uint8_t>& data, uint8_t result = 1,
                                          uint8_t frame_type = BleIntercomFrameTypeRequest) {
    BleIntercomFrameHeader header = {};
    header.result = result;
    header.command = command;
    header.service_index = service_index;
    header.num = num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = frame_type;
    // Counts the data alone: 10 bytes of data give 10 here and a frame of sizeof(header) + 10.
    header.data_size = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> out(sizeof(header));
    std::memcpy(out.data(), &header, sizeof(header));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace ble_testing
