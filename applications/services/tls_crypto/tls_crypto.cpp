/*
 * Answers certificate and signing requests that arrive over an intercom channel, using keys from
 * the crypto storage. The receive callback stages the raw bytes and queues them; the service's
 * event loop takes them out, checks them, calls the handler for their type and sends one response
 * of fixed size. The single request and response buffers are reused, so requests are served
 * strictly one at a time and the buffers are wiped between uses. The queue is the only handover
 * between the receive side and the loop.
 */
#include "tls_crypto.h"

#include <stdlib.h>
#include <string.h>

#include "intercom.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_message_queue.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_crypto.h"
#include "qoro_hal_crypto_storage.h"
#include "tls_crypto_message.h"

#define TAG "TlsCrypto"

namespace {

// A request as it came off the link, however long it was: a malformed one
// is still answered, with what of its type and id it carried.
struct TlsCryptoQueued {
    // The size as it arrived, which may be larger than `bytes`; it alone tells a cut-off request
    // from a complete one.
    uint16_t received;
    uint8_t bytes[sizeof(TlsCryptoRequest)];
};

struct TlsCrypto {
    QoroEventLoop* event_loop;
    IntercomChannel* intercom_ch;
    QoroMessageQueue* requests;
    TlsCryptoRequest request;
    TlsCryptoResponse response;
    // Too big for either thread's stack: the receive thread stages here,
    // the service takes requests into `incoming`.
    TlsCryptoQueued rx_staging;
    TlsCryptoQueued incoming;
};

typedef TlsCryptoStatus (*TlsCryptoRequestHandler)(const TlsCryptoRequest* request,
                                                   TlsCryptoResponse* response);

// Indexed by request type, in the same order as tls_crypto_request_handlers; a new type needs an
// entry in both.
const char* const request_type_names[TlsCryptoRequestTypeMax] = {"GetCertificate",
                                                                  "SignMessage"};

// Copies the certificate for the requested key id into the response. The id is added to the base
// unchecked, so the caller must have tested it against TlsCryptoKeyIdMax.
TlsCryptoStatus tls_crypto_get_certificate_request_handler(const TlsCryptoRequest* request,
                                                           TlsCryptoResponse* response) {
    QoroHalCryptoKey* certificate = nullptr;
    if (qoro_hal_crypto_storage_read(&certificate, QoroHalCryptoPartitionMain,
                                     QoroHalCryptoKeyTypeCrtDerEcdsa256,
                                     TLS_CRYPTO_KEY_ID_BASE + request->key_id) !=
        QoroHalCryptoStatusOk) {
        return TlsCryptoStatusErrorInternal;
    }
    TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
    // The length comes from storage, so it is compared with the response buffer before the copy; a
    // certificate that is too long is refused, not cut short.
    if (certificate->length <= sizeof(response->certificate.bytes)) {
        memcpy(response->certificate.bytes, certificate->data, certificate->length);
        response->certificate.length = certificate->length;
        status = TlsCryptoStatusOk;
    } else {
        QORO_LOG_E(TAG, "Certificate of %u bytes does not fit",
                   static_cast<unsigned>(certificate->length));
    }
    qoro_hal_crypto_key_free(certificate);
    return status;
}

TlsCryptoStatus tls_crypto_sign_message_request_handler(const TlsCryptoRequest* request,
                                                        TlsCryptoResponse* response) {
    // The length field is the other side's claim, and a request of the right total size can still
    // carry one beyond the buffer. This bound also keeps the later cast to 16 bits from changing
    // the value.
    if (request->message.length > sizeof(request->message.bytes)) {
        return TlsCryptoStatusErrorInternal;
    }
    QoroHalCryptoKey* key = nullptr;
    if (qoro_hal_crypto_storage_read(&key, QoroHalCryptoPartitionMain,
                                     QoroHalCryptoKeyTypeEcdsaPriv256,
                                     TLS_CRYPTO_KEY_ID_BASE + request->key_id) !=
        QoroHalCryptoStatusOk) {
        return TlsCryptoStatusErrorInternal;
    }
    // Only a warning: an unwrapped key still signs.
    if (!qoro_hal_crypto_key_is_wrapped(key)) {
        QORO_LOG_W(TAG, "Using unwrapped private key");
    }
    TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
    QoroHalCryptoEcdsaSign* sign = nullptr;
    if (qoro_hal_crypto_ecdsa_sign_init(&sign, QoroHalCryptoEcdsaModeSha256, key) ==
        QoroHalCryptoStatusOk) {
        // Goes in as the room in the buffer and comes back as the signature's real length.
        uint32_t length = sizeof(response->signature.bytes);
        if (qoro_hal_crypto_ecdsa_sign(sign, request->message.bytes,
                                       static_cast<uint16_t>(request->message.length),
                                       response->signature.bytes, &length) == QoroHalCryptoStatusOk) {
            response->signature.length = length;
            status = TlsCryptoStatusOk;
        }
        qoro_hal_crypto_ecdsa_sign_deinit(sign);
    }
    qoro_hal_crypto_key_free(key);
    return status;
}

const TlsCryptoRequestHandler tls_crypto_request_handlers[TlsCryptoRequestTypeMax] = {
    tls_crypto_get_certificate_request_handler,
    tls_crypto_sign_message_request_handler,
};

void tls_crypto_log_response_status(const TlsCrypto* instance) {
    const uint8_t type = instance->response.type;
    const char* name = type < TlsCryptoRequestTypeMax ? request_type_names[type] : "Unknown";
    if (instance->response.status == TlsCryptoStatusOk) {
        QORO_LOG_D(TAG, "%s OK", name);
    } else {
        QORO_LOG_E(TAG, "%s (%hu) failed with error: %d", name, instance->response.id,
                   static_cast<int>(instance->response.status));
    }
}

// Waits without a timeout, so the loop serves no other request until the link takes the response
// or gives up.
void tls_crypto_send_response(TlsCrypto* instance) {
    const size_t sent = intercom_tx(instance->intercom_ch, &instance->response,
                                    sizeof(instance->response), QoroWaitForever);
    if (sent != sizeof(instance->response)) {
        // A link that failed for good takes nothing more: the other side asks again.
        QORO_LOG_E(TAG, "Response %hu not sent (%u of %u bytes)", instance->response.id,
                   static_cast<unsigned>(sent), static_cast<unsigned>(sizeof(instance->response)));
    }
}

void tls_crypto_handle_request(TlsCrypto* instance, const TlsCryptoQueued& queued) {
    TlsCryptoResponse& response = instance->response;
    // Nothing of an earlier answer (a certificate, a signature) goes out again.
    memset(&response, 0, sizeof(response));
    memset(&instance->request, 0, sizeof(instance->request));
    // Copies no more than arrived; the rest of the request stays zero from the wipe above.
    memcpy(&instance->request, queued.bytes,
           queued.received < sizeof(instance->request) ? queued.received : sizeof(instance->request));
    const TlsCryptoRequest& request = instance->request;
    // Type and id are echoed only if their bytes arrived: a 3-byte request is answered with its
    // type and id 0.
    response.type = queued.received >= 1 ? request.type : 0;
    response.id = queued.received >= 4 ? request.id : 0;
    // The type test guards the index into the handler table, and the key id test guards the sum
    // the handlers build from it. A request that fails any of the three never reaches a handler.
    const bool well_formed = queued.received == sizeof(TlsCryptoRequest) &&
                             request.type < TlsCryptoRequestTypeMax &&
                             request.key_id < TlsCryptoKeyIdMax;
    response.status = well_formed ? tls_crypto_request_handlers[request.type](&request, &response)
                                  : TlsCryptoStatusErrorInternal;
    if (response.status != TlsCryptoStatusOk) {
        memset(&response.certificate, 0, sizeof(response.certificate));
    }
    // `request` refers to this buffer and reads as zeros from here on, so the log and the send
    // work from the response alone.
    memset(&instance->request, 0, sizeof(instance->request));
    tls_crypto_log_response_status(instance);
    tls_crypto_send_response(instance);
}

void tls_crypto_request_queue_callback(QoroEventLoopObject*, void* context) {
    qoro_check(context != nullptr);
    auto* instance = static_cast<TlsCrypto*>(context);
    // Does not wait: the loop calls this because a message is there, and nothing else takes from
    // the queue, so an empty queue is fatal.
    qoro_check(qoro_message_queue_get(instance->requests, &instance->incoming, 0) == QoroStatusOk);
    tls_crypto_handle_request(instance, instance->incoming);
    memset(&instance->incoming, 0, sizeof(instance->incoming));
}

void tls_crypto_intercom_rx_callback(const void* data, size_t size, void* context) {
    qoro_check(data != nullptr);
    qoro_check(context != nullptr);
    auto* instance = static_cast<TlsCrypto*>(context);
    TlsCryptoQueued& queued = instance->rx_staging;
    memset(&queued, 0, sizeof(queued));
    // Capped, not just cast: a size of 65536 plus that of a request would otherwise wrap to
    // exactly the right size and pass as well formed.
    queued.received = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    memcpy(queued.bytes, data, size < sizeof(queued.bytes) ? size : sizeof(queued.bytes));
    // Does not block the receive thread. The single slot is free again once the loop has moved its
    // request to `incoming`, so one request can wait while another is served; a further one is
    // dropped and gets no response.
    if (qoro_message_queue_put(instance->requests, &queued, 0) != QoroStatusOk) {
        QORO_LOG_W(TAG, "Dropped a request: one is still being served");
    }
    memset(&queued, 0, sizeof(queued));
}

// The channel is opened last because its callback may run at once and needs the queue. A request
// that arrives before `intercom_ch` is set just waits there, since the loop starts only after this
// function returns.
TlsCrypto* tls_crypto_alloc() {
    auto* instance = static_cast<TlsCrypto*>(calloc(1, sizeof(TlsCrypto)));
    qoro_check(instance != nullptr);
    instance->event_loop = qoro_event_loop_alloc();
    instance->requests = qoro_message_queue_alloc(1, sizeof(TlsCryptoQueued));
    qoro_event_loop_subscribe_message_queue(instance->event_loop, instance->requests,
                                            QoroEventLoopEventIn,
                                            tls_crypto_request_queue_callback, instance);
    auto* intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    instance->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto,
                                                  tls_crypto_intercom_rx_callback, instance);
    return instance;
}

}  // namespace

extern "C" int32_t tls_crypto_srv(void*) {
    TlsCrypto* instance = tls_crypto_alloc();
    qoro_event_loop_run(instance->event_loop);
    return 0;
}
