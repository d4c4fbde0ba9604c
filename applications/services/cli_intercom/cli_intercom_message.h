/*
 * The channel-4 message: the payload of one intercom message on the shell
 * channel, shared by the firmware and the peer (tools/peer). A status byte
 * (bits 7-6 the type, bits 5-0 the payload length, 0..63), then the
 * payload; the message is exactly length + 1 bytes. Spawn (0x00) and
 * Disconnect (0x40) carry nothing; Data (0x80 + n) carries n terminal bytes.
 *
 * Everything is inline, so both sides build and check messages with the
 * same code.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
    CliIntercomMessageTypeMAX = 3, /* not a valid type */
} CliIntercomMessageType;

#define CLI_INTERCOM_MESSAGE_PAYLOAD_MAX 63u
#define CLI_INTERCOM_MESSAGE_SIZE_MAX (CLI_INTERCOM_MESSAGE_PAYLOAD_MAX + 1u)

typedef struct __attribute__((packed)) {
    uint8_t status; /* cli_intercom_construct_status(type, length) */
    uint8_t payload[CLI_INTERCOM_MESSAGE_PAYLOAD_MAX];
} CliIntercomMessage;

#ifdef __cplusplus
}

static_assert(sizeof(CliIntercomMessage) == CLI_INTERCOM_MESSAGE_SIZE_MAX, "message layout");
static_assert(offsetof(CliIntercomMessage, payload) == 1, "message layout");

/* The type in bits 7-6, the length (0..63) in bits 5-0. */
constexpr uint8_t cli_intercom_construct_status(CliIntercomMessageType type, uint8_t length) {
    return static_cast<uint8_t>((static_cast<uint8_t>(type) << 6) |
                                (length & CLI_INTERCOM_MESSAGE_PAYLOAD_MAX));
}

inline void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* type,
                                      uint8_t* length) {
    *type = static_cast<CliIntercomMessageType>(status >> 6);
    *length = static_cast<uint8_t>(status & CLI_INTERCOM_MESSAGE_PAYLOAD_MAX);
}

/*
 * The one check of a received message: at least the status byte, a valid
 * type, exactly length + 1 bytes, and no payload on Spawn or Disconnect.
 * On success `type` and `length` describe it; the payload starts at byte 1.
 */
inline bool cli_intercom_message_check(const void* data, size_t size, CliIntercomMessageType* type,
                                       uint8_t* length) {
    if (data == nullptr || size == 0) {
        return false;
    }
    CliIntercomMessageType parsed_type = CliIntercomMessageTypeMAX;
    uint8_t parsed_length = 0;
    cli_intercom_parse_status(*static_cast<const uint8_t*>(data), &parsed_type, &parsed_length);
    if (parsed_type >= CliIntercomMessageTypeMAX ||
        size != static_cast<size_t>(parsed_length) + 1) {
        return false;
    }
    if (parsed_type != CliIntercomMessageTypeData && parsed_length != 0) {
        return false;
    }
    *type = parsed_type;
    *length = parsed_length;
    return true;
}

/* Fills `message` with the first min(length, 63) bytes of `payload` (none
 * for Spawn and Disconnect) and returns the message's size on the wire. */
inline size_t cli_intercom_message_build(CliIntercomMessage* message, CliIntercomMessageType type,
                                         const void* payload, size_t length) {
    if (type != CliIntercomMessageTypeData) {
        length = 0;
    } else if (length > CLI_INTERCOM_MESSAGE_PAYLOAD_MAX) {
        length = CLI_INTERCOM_MESSAGE_PAYLOAD_MAX;
    }
    message->status = cli_intercom_construct_status(type, static_cast<uint8_t>(length));
    if (length != 0) {
        memcpy(message->payload, payload, length);
    }
    return length + 1;
}
#endif
