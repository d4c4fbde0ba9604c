/*
 * Sends fixed-size signer requests and collects the replies in arrival order. Replies are not
 * matched to requests here; a caller can compare ids or count responses().
 */
#include "peer_tls.h"

#include <algorithm>
#include <cstring>

namespace peer {

TlsCryptoChannel::TlsCryptoChannel(Link& link) : ChannelProtocol(link, IntercomChannelIdTlsCrypto) {}

uint16_t TlsCryptoChannel::request_certificate(uint8_t key_id) {
    TlsCryptoRequest request{};
    request.type = TlsCryptoRequestTypeGetCertificate;
    // Ids start at 1 for each channel and wrap to 0 after 65535.
    request.id = next_id_++;
    request.key_id = key_id;
    send(reinterpret_cast<const uint8_t*>(&request), sizeof(request));
    return request.id;
}

uint16_t TlsCryptoChannel::request_signature(uint8_t key_id, const std::vector<uint8_t>& message) {
    TlsCryptoRequest request{};
    request.type = TlsCryptoRequestTypeSignMessage;
    request.id = next_id_++;
    request.key_id = key_id;
    // A longer message is cut to the field, and the length sent is that of the copied part. The
    // frame is always full size, with zeros after the message.
    const size_t length = std::min(message.size(), sizeof(request.message.bytes));
    std::memcpy(request.message.bytes, message.data(), length);
    request.message.length = static_cast<uint32_t>(length);
    send(reinterpret_cast<const uint8_t*>(&request), sizeof(request));
    return request.id;
}

std::vector<uint8_t> TlsCryptoChannel::body(const TlsCryptoResponse& response) {
    if (response.type == TlsCryptoRequestTypeSignMessage) {
        // The length comes from the frame, so it is clamped to keep the copy inside the array.
        const size_t length = std::min<size_t>(response.signature.length, sizeof(response.signature.bytes));
        return {response.signature.bytes, response.signature.bytes + length};
    }
    // Any type other than a signature is read as a certificate.
    const size_t length = std::min<size_t>(response.certificate.length, sizeof(response.certificate.bytes));
    return {response.certificate.bytes, response.certificate.bytes + length};
}

void TlsCryptoChannel::on_frame(const uint8_t* data, size_t size) {
    if (size != sizeof(TlsCryptoResponse)) {
        ++malformed_;
        return;
    }
    TlsCryptoResponse response;
    std::memcpy(&response, data, sizeof(response));
    responses_.push_back(response);
}

}  // namespace peer
