// Channel 7, the TLS signer's (tls_crypto_message.h, the firmware's own
// definition): certificates and signatures on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "peer_channel.h"
#include "tls_crypto_message.h"

namespace peer {

class TlsCryptoChannel : public ChannelProtocol {
  public:
    explicit TlsCryptoChannel(Link& link);

    // Each returns the request's id.
    uint16_t request_certificate(uint8_t key_id);
    uint16_t request_signature(uint8_t key_id, const std::vector<uint8_t>& message);
    // Any message as it is, valid or not: for trying the firmware's checks.
    void send_raw(const std::vector<uint8_t>& bytes) { send(bytes.data(), bytes.size()); }

    const std::vector<TlsCryptoResponse>& responses() const { return responses_; }
    size_t malformed() const { return malformed_; }
    // The DER of a response: the certificate or the signature by its type.
    static std::vector<uint8_t> body(const TlsCryptoResponse& response);

  protected:
    void on_frame(const uint8_t* data, size_t size) override;

  private:
    uint16_t next_id_ = 1;
    std::vector<TlsCryptoResponse> responses_;
    size_t malformed_ = 0;
};

}  // namespace peer
