// The records of the intercom socket, shared by the `firmware` program and
// the peer (tools/peer): one definition of the encoder and the decoder.
//
// Records, both ways: one byte kind, two bytes length (little-endian), then
// the payload. Kind 1: bytes on the line, in order. Kind 2: one byte, 1 when
// the sender's RTS is asserted (it is ready to receive), 0 when not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace intercom_socket {

enum class RecordKind : uint8_t { Bytes = 1, LineLevel = 2 };

constexpr size_t kRecordHeaderSize = 3;
constexpr size_t kMaxRecordPayload = 0xFFFF;

// Encodes one record; the payload is at most kMaxRecordPayload bytes.
inline std::vector<uint8_t> encode_record(RecordKind kind, const uint8_t* payload, uint16_t size) {
    std::vector<uint8_t> record(kRecordHeaderSize + size);
    record[0] = static_cast<uint8_t>(kind);
    record[1] = static_cast<uint8_t>(size & 0xFF);
    record[2] = static_cast<uint8_t>(size >> 8);
    if (size != 0) {
        std::memcpy(record.data() + kRecordHeaderSize, payload, size);
    }
    return record;
}

// Cuts a byte stream into records, whatever the chunks it arrives in.
class RecordDecoder {
  public:
    // Calls sink(kind byte, payload, size) for each whole record in order.
    // The kind is passed as read: a reader skips kinds it does not know.
    template <typename Sink>
    void feed(const uint8_t* data, size_t size, Sink&& sink) {
        buffer_.insert(buffer_.end(), data, data + size);
        size_t at = 0;
        while (buffer_.size() - at >= kRecordHeaderSize) {
            const size_t length =
                static_cast<size_t>(buffer_[at + 1]) | (static_cast<size_t>(buffer_[at + 2]) << 8);
            if (buffer_.size() - at < kRecordHeaderSize + length) {
                break;
            }
            sink(buffer_[at], buffer_.data() + at + kRecordHeaderSize, length);
            at += kRecordHeaderSize + length;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    size_t pending() const { return buffer_.size(); }

  private:
    std::vector<uint8_t> buffer_;
};

}  // namespace intercom_socket
