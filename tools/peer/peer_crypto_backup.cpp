/*
 * Exchanges whole CryptoBackupEvent structures with the firmware as raw memory images. Valid
 * answers pile up in messages_ until clear(); crypto_backup_join_read() turns such a list into an
 * image and can be run again as the list grows. It expects the Ask of that read as the first
 * message, so older answers have to be cleared before. crypto_backup_restore_chunks() cuts an
 * image into address and data pairs that fit write_request().
 */
#include "peer_crypto_backup.h"

#include <algorithm>
#include <cstring>

namespace peer {

namespace {
constexpr size_t kReadFrames = CRYPTO_BACKUP_AREA_SIZE / CRYPTO_BACKUP_DATA_SIZE;
}  // namespace

CryptoBackupChannel::CryptoBackupChannel(Link& link)
    : ChannelProtocol(link, IntercomChannelIdCryptoBackup) {}

void CryptoBackupChannel::write_request(uint32_t cmd, uint32_t address, const uint8_t* data,
                                        uint32_t size) {
    CryptoBackupEvent event{};
    event.cmd = cmd;
    event.address = address;
    event.data_size = size;
    // Only the copy is capped: a size of 600 copies 512 bytes, yet data_size still says 600.
    if (data != nullptr) {
        std::memcpy(event.data, data, std::min<uint32_t>(size, CRYPTO_BACKUP_DATA_SIZE));
    }
    send(reinterpret_cast<const uint8_t*>(&event), sizeof(event));
}

void CryptoBackupChannel::on_frame(const uint8_t* data, size_t size) {
    if (size != sizeof(CryptoBackupEvent)) {
        ++malformed_;
        return;
    }
    CryptoBackupEvent event{};
    std::memcpy(&event, data, sizeof(event));
    messages_.push_back(event);
}

std::optional<std::vector<uint8_t>> crypto_backup_join_read(
    const std::vector<CryptoBackupEvent>& messages, bool* complete, std::string* error) {
    *complete = false;
    if (messages.empty()) {
        return std::nullopt;
    }
    if (messages[0].cmd != CryptoBackupCmdAsk) {
        *complete = true;
        *error = "the firmware refused the read";
        return std::nullopt;
    }
    std::vector<uint8_t> image;
    for (size_t i = 1; i < messages.size(); ++i) {
        const CryptoBackupEvent& frame = messages[i];
        // Index 0 is the Ask, so a bad message at index 3 is reported as 2 frames received.
        if (frame.cmd != CryptoBackupCmdRead || frame.data_size != CRYPTO_BACKUP_DATA_SIZE) {
            *complete = true;
            *error = "the read ended after " + std::to_string(i - 1) + " of " +
                     std::to_string(kReadFrames) + " frames";
            return std::nullopt;
        }
        image.insert(image.end(), frame.data, frame.data + CRYPTO_BACKUP_DATA_SIZE);
    }
    // Too few frames is no error: complete stays false and the caller can try again with more
    // messages.
    if (messages.size() - 1 < kReadFrames) {
        return std::nullopt;
    }
    *complete = true;
    if (messages.size() - 1 > kReadFrames) {
        *error = "more frames than the key area holds";
        return std::nullopt;
    }
    return image;
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> crypto_backup_restore_chunks(
    const std::vector<uint8_t>& image) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> chunks;
    for (size_t at = 0; at < image.size(); at += CRYPTO_BACKUP_DATA_SIZE) {
        // An image of 1300 bytes gives chunks at 0, 512 and 1024, the last one 276 bytes long.
        const size_t end = std::min(image.size(), at + CRYPTO_BACKUP_DATA_SIZE);
        const bool erased = std::all_of(image.begin() + static_cast<long>(at),
                                        image.begin() + static_cast<long>(end),
                                        [](uint8_t b) { return b == 0xFF; });
        if (!erased) {
            chunks.emplace_back(static_cast<uint32_t>(at),
                                std::vector<uint8_t>(image.begin() + static_cast<long>(at),
                                                     image.begin() + static_cast<long>(end)));
        }
    }
    return chunks;
}

}  // namespace peer
