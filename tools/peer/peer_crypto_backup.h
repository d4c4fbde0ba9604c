// Channel 6, the crypto backup: requests to the firmware and what it
// answers (crypto_backup_event.h, the firmware's own definition). A Read is
// answered Ask, then 40 frames of 512 bytes; every other request by one Ask
// or Nack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto_backup_event.h"
#include "peer_channel.h"

namespace peer {

class CryptoBackupChannel : public ChannelProtocol {
  public:
    explicit CryptoBackupChannel(Link& link);

    void request(CryptoBackupCmd cmd) { write_request(cmd, 0, nullptr, 0); }
    // A Write of at most 512 bytes at `address`.
    void write_request(uint32_t cmd, uint32_t address, const uint8_t* data, uint32_t size);
    // Any message as it is, valid or not: for trying the firmware's checks.
    void send_message(const uint8_t* data, size_t size) { send(data, size); }

    const std::vector<CryptoBackupEvent>& messages() const { return messages_; }
    // Messages of another size than 524 bytes.
    size_t malformed() const { return malformed_; }
    void clear() { messages_.clear(); }

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    std::vector<CryptoBackupEvent> messages_;
    size_t malformed_ = 0;
};

// The key area from a Read's answers: Ask, then 40 Read frames. Empty, with
// `error` said, while it is incomplete or refused (`complete` false while
// more may come).
std::optional<std::vector<uint8_t>> crypto_backup_join_read(
    const std::vector<CryptoBackupEvent>& messages, bool* complete, std::string* error);

// The Writes that restore `image` after a wipe: 512-byte chunks that are not
// all erased, as (address, bytes).
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> crypto_backup_restore_chunks(
    const std::vector<uint8_t>& image);

}  // namespace peer
