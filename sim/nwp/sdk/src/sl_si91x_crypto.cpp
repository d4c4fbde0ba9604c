// The SDK's crypto, generator and common-flash calls: each checks its
// arguments and writes one command per 1400 bytes of work to the processor.
#include "sl_si91x_crypto.h"

#include <stdlib.h>
#include <string.h>

#include "nwp_crypto_hif.h"
#include "sl_si91x_driver_i.h"

namespace {

// Packs each request into a fixed record, appends the caller's bytes and passes both through send
// to sdk_command, which blocks until the processor answers or kSdkCommandTimeoutMs passes. AES,
// signing, wrapping and the generator calls issue a single command; the flash calls loop and stop
// at the first chunk that fails, leaving earlier chunks done. No state is kept here between calls,
// but the driver refuses these commands until sl_wifi_init has succeeded. Where the size of an
// answer is known beforehand, a shorter one turns success into SL_STATUS_FAIL.
constexpr uint32_t kSectorSize = 4096;

NwpCommand command_id(uint32_t id) {
    return static_cast<NwpCommand>(id);
}

// The payload is a request record followed by data; zeroed and freed after.
sl_status_t send(uint32_t id, const void* request, uint32_t request_size, const void* data,
                 uint32_t data_size, void* answer, uint32_t capacity, uint32_t* answer_length) {
    const uint32_t size = request_size + data_size;
    // malloc(0) may return null, which the next check would take for a lack of memory; one byte
    // keeps an empty command such as sl_si91x_trng_entropy going.
    auto* payload = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    if (payload == nullptr) {
        return SL_STATUS_FAIL;
    }
    // At size zero the source may be null, and memcpy needs valid pointers even for no bytes.
    if (request_size != 0) {
        memcpy(payload, request, request_size);
    }
    if (data_size != 0) {
        memcpy(payload + request_size, data, data_size);
    }
    // sdk_command queues its own copy of the payload, so this block can go as soon as the call
    // returns, even after a timeout with the command still queued.
    const sl_status_t status = sdk_command(command_id(id), payload, size, answer, capacity,
                                           answer_length, kSdkCommandTimeoutMs);
    memset(payload, 0, size);
    free(payload);
    return status;
}

// Both buffers are copied at full size whatever key_size says, so the destination needs
// SL_SI91X_KEY_BUFFER_SIZE bytes for the key. A key type other than SL_SI91X_WRAPPED_KEY is sent
// as transparent.
void copy_key(const sl_si91x_key_config_t& config, uint8_t* kind, uint8_t* wrap_iv,
              uint8_t* key) {
    *kind = config.key_type == SL_SI91X_WRAPPED_KEY ? NWP_KEY_WRAPPED : NWP_KEY_TRANSPARENT;
    memcpy(wrap_iv, config.key_detail.wrap_iv, SL_SI91X_IV_SIZE);
    memcpy(key, config.key_detail.key_buffer, SL_SI91X_KEY_BUFFER_SIZE);
}

}  // namespace

extern "C" {

sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr || config->msg == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    // Decryption is refused, and each mode but ECB needs an IV. A msg_length of exactly
    // SL_SI91X_MAX_DATA_SIZE_IN_BYTES still passes.
    if (config->encrypt_decrypt != SL_SI91X_AES_ENCRYPT ||
        config->msg_length > SL_SI91X_MAX_DATA_SIZE_IN_BYTES ||
        (config->aes_mode != SL_SI91X_AES_ECB && config->iv == nullptr)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    NwpAesRequest request = {};
    request.mode = static_cast<uint8_t>(config->aes_mode);
    request.key_size = static_cast<uint8_t>(config->key_config.key_detail.key_size);
    copy_key(config->key_config, &request.key_kind, request.wrap_iv, request.key);
    // An IV goes along whenever the caller gave one, ECB included; otherwise has_iv stays 0 and
    // the field keeps its zeros.
    if (config->iv != nullptr) {
        request.has_iv = 1;
        memcpy(request.iv, config->iv, SL_SI91X_IV_SIZE);
    }
    request.length = config->msg_length;
    uint32_t length = 0;
    sl_status_t status = send(NWP_COMMAND_AES, &request, sizeof(request), config->msg,
                              config->msg_length, output, config->msg_length, &length);
    // The driver cuts a longer reply at the capacity passed above, so this catches short ones: 16
    // bytes wanted and 12 answered gives SL_STATUS_FAIL, with those 12 already in output.
    if (status == SL_STATUS_OK && length != config->msg_length) {
        status = SL_STATUS_FAIL;
    }
    // The record holds the key, so it is cleared on success and failure alike.
    memset(&request, 0, sizeof(request));
    return status;
}

// signature_length works both ways: on entry it is sent as the room for the signature, and on
// success it becomes the length received. A failure leaves it as it was.
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr || config->msg == nullptr ||
        config->private_key == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (config->ecdsa_operation != SL_SI91X_ECDSA_GENERATE_SIGN) {
        return SL_STATUS_NOT_SUPPORTED;
    }
    // The key bound also limits the copy into request.key below.
    if (config->private_key_length > SL_SI91X_KEY_BUFFER_SIZE ||
        config->msg_length > 0xFFFF) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    NwpEcdsaRequest request = {};
    request.curve = static_cast<uint8_t>(config->curve_id);
    request.sha_mode = static_cast<uint8_t>(config->sha_mode);
    request.key_kind = config->key_config.key_type == SL_SI91X_WRAPPED_KEY ? NWP_KEY_WRAPPED
                                                                           : NWP_KEY_TRANSPARENT;
    request.key_length = static_cast<uint8_t>(config->private_key_length);
    request.signature_capacity = config->signature_length;
    // Only the key's kind and wrap IV come from key_config; the key itself is read from
    // private_key, which is why copy_key does not serve here.
    memcpy(request.wrap_iv, config->key_config.key_detail.wrap_iv, SL_SI91X_IV_SIZE);
    memcpy(request.key, config->private_key, config->private_key_length);
    request.message_length = config->msg_length;
    uint32_t length = 0;
    // Up to SL_SI91X_MAX_ECDSA_SIGNATURE_SIZE bytes may be copied to output, so the caller's
    // buffer needs that room whatever signature_length says.
    const sl_status_t status =
        send(NWP_COMMAND_ECDSA_SIGN, &request, sizeof(request), config->msg, config->msg_length,
             output, SL_SI91X_MAX_ECDSA_SIGNATURE_SIZE, &length);
    memset(&request, 0, sizeof(request));
    if (status == SL_STATUS_OK) {
        config->signature_length = static_cast<uint8_t>(length);
    }
    return status;
}

sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (config->key_size == 0 || config->key_size > SL_SI91X_WRAP_KEY_BUFFER_SIZE) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    NwpWrapRequest request = {};
    request.key_kind = config->key_type == SL_SI91X_WRAPPED_KEY ? NWP_KEY_WRAPPED
                                                                : NWP_KEY_TRANSPARENT;
    request.padding = static_cast<uint8_t>(config->padding);
    request.hmac_mode = static_cast<uint8_t>(config->hmac_sha_mode);
    request.wrap_mode = static_cast<uint8_t>(config->wrap_iv_mode);
    request.key_size = static_cast<uint16_t>(config->key_size);
    memcpy(request.wrap_iv, config->wrap_iv, SL_SI91X_IV_SIZE);
    // This is both the room needed in output and the exact length expected back: with padding, a
    // 32-byte key gives 32 bytes; without it, the result is NWP_WRAPPED_KEY_SIZE bytes for every
    // key size.
    const uint32_t blob = config->padding != 0 ? config->key_size : NWP_WRAPPED_KEY_SIZE;
    uint32_t length = 0;
    sl_status_t status = send(NWP_COMMAND_WRAP, &request, sizeof(request), config->key_buffer,
                              config->key_size, output, blob, &length);
    if (status == SL_STATUS_OK && length != blob) {
        status = SL_STATUS_FAIL;
    }
    return status;
}

sl_status_t sl_si91x_trng_entropy(void) {
    return send(NWP_COMMAND_TRNG_ENTROPY, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
}

sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length) {
    if (trng_key == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    // key_length counts 32-bit words, not bytes: the one accepted value, 4, sends 4 * 4 = 16
    // bytes.
    if (key_length != 4) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    return send(NWP_COMMAND_TRNG_KEY, trng_key, key_length * 4u, nullptr, 0, nullptr, 0, nullptr);
}

sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length) {
    if (random_number == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (length == 0 || length > NWP_TRNG_MAX_REQUEST) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    // The request is a bare 32-bit count, so the 16-bit length is widened before its address is
    // taken.
    const uint32_t wanted = length;
    uint32_t got = 0;
    sl_status_t status = send(NWP_COMMAND_TRNG_RANDOM, &wanted, sizeof(wanted), nullptr, 0,
                              random_number, length, &got);
    if (status == SL_STATUS_OK && got != length) {
        status = SL_STATUS_FAIL;
    }
    return status;
}

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length,
                                                   uint8_t* output_buffer) {
    if (output_buffer == nullptr && length != 0) {
        return SL_STATUS_NULL_POINTER;
    }
    // A length of zero sends nothing and succeeds, even with a null buffer. After a failure the
    // chunks already read stay in output_buffer, and the caller is not told how many there are.
    for (size_t done = 0; done < length;) {
        const uint32_t step = static_cast<uint32_t>(
            length - done < NWP_CRYPTO_MAX_CHUNK ? length - done : NWP_CRYPTO_MAX_CHUNK);
        const NwpFlashReadRequest request = {static_cast<uint32_t>(address + done), step};
        uint32_t got = 0;
        sl_status_t status = send(NWP_COMMAND_FLASH_READ, &request, sizeof(request), nullptr, 0,
                                  output_buffer + done, step, &got);
        if (status == SL_STATUS_OK && got != step) {
            status = SL_STATUS_FAIL;
        }
        if (status != SL_STATUS_OK) {
            return status;
        }
        done += step;
    }
    return SL_STATUS_OK;
}

// Either writes data or erases, depending on the flag; one call never does both. When erasing,
// write_data is ignored and may be null, and write_data_length is the number of bytes to erase.
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address,
                                                    const uint8_t* write_data,
                                                    uint32_t write_data_length,
                                                    uint8_t flash_sector_erase_enable) {
    if (flash_sector_erase_enable > 1) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    const bool erasing = flash_sector_erase_enable == 1;
    if (!erasing && write_data == nullptr && write_data_length != 0) {
        return SL_STATUS_NULL_POINTER;
    }
    // Erase commands carry no data, so they can span a whole sector each: 10000 bytes become steps
    // of 4096, 4096 and 1808 at offsets 0, 4096 and 8192.
    const uint32_t chunk = erasing ? kSectorSize : NWP_CRYPTO_MAX_CHUNK;
    for (uint32_t done = 0; done < write_data_length;) {
        const uint32_t step =
            write_data_length - done < chunk ? write_data_length - done : chunk;
        NwpFlashWriteRequest request = {};
        request.address = write_address + done;
        request.length = step;
        request.mode = flash_sector_erase_enable;
        // request.length still says step when erasing, although no data follows the record.
        const sl_status_t status =
            send(NWP_COMMAND_FLASH_WRITE, &request, sizeof(request),
                 erasing ? nullptr : write_data + done, erasing ? 0 : step, nullptr, 0, nullptr);
        if (status != SL_STATUS_OK) {
            return status;
        }
        done += step;
    }
    return SL_STATUS_OK;
}

}  // extern "C"
