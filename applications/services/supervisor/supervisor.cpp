/*
 * Runs an event loop that polls a table of health checks once a second and crashes the device when
 * failures pile up. A failing poll adds to a shared error count and starts the cooldown timer;
 * when that expires, the count goes back to zero. Both timers belong to the one loop, so their
 * callbacks share the count without a lock. The check in the table signs random data with the
 * stored device key.
 */
#include "supervisor.h"

#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_event_loop.h"
#include "qoro/core/qoro_event_loop_timer.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_crypto.h"
#include "qoro_hal_crypto_storage.h"
#include "qoro_hal_random.h"

#define TAG "Supervisor"

namespace {

constexpr uint32_t kPollIntervalMs = 1000;
constexpr uint32_t kCooldownMs = 10000;
constexpr uint32_t kErrorThreshold = 10;
constexpr uint32_t kDeviceKeyId = 0x11;
constexpr uint32_t kProbeSize = 256;
constexpr uint32_t kSignatureSize = 72;

struct Supervisor {
    QoroEventLoop* event_loop;
    QoroEventLoopTimer* poll_timer;
    QoroEventLoopTimer* cooldown_timer;
    uint32_t error_count;
};

struct SupervisorPolledHealthCheck {
    const char* name;
    bool (*handler)(void);
};

// A new check needs only a row here. Each failing row adds one per poll, so two failing checks
// pass the threshold in six polls instead of eleven.
const SupervisorPolledHealthCheck supervisor_polled_health_checks[] = {
    {"TlsCrypto", supervisor_is_tls_crypto_healthy},
};

void supervisor_poll_timer_callback(void* context) {
    qoro_check(context != nullptr);
    auto* instance = static_cast<Supervisor*>(context);
    uint32_t failures = 0;
    for (const SupervisorPolledHealthCheck& check : supervisor_polled_health_checks) {
        if (!check.handler()) {
            ++failures;
            QORO_LOG_W(TAG, "Health check failed: %s", check.name);
        }
    }
    // A passing poll leaves the count alone, so failures need not be consecutive: one every five
    // seconds still adds up, because the ten-second cooldown starts again each time.
    if (failures != 0) {
        instance->error_count += failures;
        qoro_event_loop_timer_start(instance->cooldown_timer, kCooldownMs);
    }
    if (instance->error_count > kErrorThreshold) {
        qoro_crash("Error threshold exceeded");
    }
}

void supervisor_cooldown_timer_callback(void* context) {
    qoro_check(context != nullptr);
    static_cast<Supervisor*>(context)->error_count = 0;
    QORO_LOG_D(TAG, "Resetting error count");
}

Supervisor* supervisor_alloc() {
    auto* instance = static_cast<Supervisor*>(calloc(1, sizeof(Supervisor)));
    qoro_check(instance != nullptr);
    instance->event_loop = qoro_event_loop_alloc();
    instance->poll_timer = qoro_event_loop_timer_alloc(
        instance->event_loop, supervisor_poll_timer_callback, QoroEventLoopTimerTypePeriodic, instance);
    instance->cooldown_timer = qoro_event_loop_timer_alloc(
        instance->event_loop, supervisor_cooldown_timer_callback, QoroEventLoopTimerTypeOnce, instance);
    // The returned record is not used; the poll timer starts only after this call has returned.
    qoro_record_open("wifi");
    qoro_event_loop_timer_start(instance->poll_timer, kPollIntervalMs);
    return instance;
}

}  // namespace

extern "C" {

bool supervisor_is_tls_crypto_healthy(void) {
    QoroHalCryptoKey* key = nullptr;
    const QoroHalCryptoStatus read = qoro_hal_crypto_storage_read(
        &key, QoroHalCryptoPartitionMain, QoroHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId);
    // Must come before the general error test, which would count a device with no key as failing.
    if (read == QoroHalCryptoStatusNotFound) {
        return true;
    }
    if (read != QoroHalCryptoStatusOk) {
        return false;
    }
    bool healthy = false;
    QoroHalCryptoEcdsaSign* sign = nullptr;
    if (qoro_hal_crypto_ecdsa_sign_init(&sign, QoroHalCryptoEcdsaModeSha256, key) ==
        QoroHalCryptoStatusOk) {
        // The probe lives on the heap to spare the service's 2048-byte stack.
        auto* probe = static_cast<uint8_t*>(malloc(kProbeSize));
        qoro_check(probe != nullptr);
        qoro_hal_random_fill_buf(probe, kProbeSize);
        uint8_t signature[kSignatureSize];
        uint32_t length = sizeof(signature);
        healthy = qoro_hal_crypto_ecdsa_sign(sign, probe, kProbeSize, signature, &length) ==
                  QoroHalCryptoStatusOk;
        free(probe);
        qoro_hal_crypto_ecdsa_sign_deinit(sign);
    }
    // Reached when the init fails too, with `healthy` still false, so the key is freed on each
    // path that read one.
    qoro_hal_crypto_key_free(key);
    return healthy;
}

int32_t supervisor_srv(void*) {
    Supervisor* instance = supervisor_alloc();
    qoro_event_loop_run(instance->event_loop);
    return 0;
}

}  // extern "C"
