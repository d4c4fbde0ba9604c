/*
 * The intercom frame: the one unit on the wire once the link is up, shared
 * by the firmware and the peer (tools/peer). 1024 bytes: the channel, the
 * size of the meaningful data, up to 1019 data bytes and a CRC-16 over the
 * channel, size and meaningful data bytes. Multi-byte fields are
 * little-endian, as both processors (and the host) store them.
 *
 * The layout and the check are defined here once, inline, so that both
 * sides build and test frames with the same code.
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
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    /* The count of service channels, and on the wire the link's meta channel. */
    IntercomChannelIdMax = 11,
} IntercomChannelId;

typedef enum : uint8_t {
    IntercomMetaFrameTypeChannelReady = 0,
    IntercomMetaFrameTypeHeartbeat = 1,
    IntercomMetaFrameTypeMax = 2,
} IntercomMetaFrameType;

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_HEADER_SIZE 3u
#define INTERCOM_FRAME_DATA_SIZE 1019u

typedef struct __attribute__((packed)) {
    uint8_t channel_id; /* an IntercomChannelId, 0..11 */
    uint16_t data_size; /* 0..1019 */
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check; /* CRC-16 over the first 3 + data_size bytes */
} IntercomFrame;

/* The data of every frame on the meta channel: exactly 2 bytes. */
typedef struct __attribute__((packed)) {
    uint8_t type; /* an IntercomMetaFrameType */
    struct __attribute__((packed)) {
        uint8_t channel_id; /* ChannelReady: the channel opened (0..10); Heartbeat: 0 */
    } channel_ready;
} IntercomMetaFrame;

/* Fills `frame` with the first min(data_size, 1019) bytes of `data` on
 * `channel_id`, zeroes the rest of the data field (nothing of an earlier
 * frame is ever sent again) and stores the check. Returns the bytes placed. */
size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data,
                            size_t data_size);
/* The CRC-16 over the first 3 + data_size bytes, data_size read from the
 * frame (a size beyond 1019 covers no more than the data field). */
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
/* A size below 1020 and a matching check; the size is tested first. */
bool intercom_frame_is_valid(const IntercomFrame* frame);
/* The channel's name; an id above 10 is a fatal assertion (firmware only). */
const char* intercom_channel_get_name(uint8_t channel_id);

#ifdef __cplusplus
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the frame's fields are little-endian");
static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "frame layout");
static_assert(offsetof(IntercomFrame, data_size) == 1, "frame layout");
static_assert(offsetof(IntercomFrame, data) == INTERCOM_FRAME_HEADER_SIZE, "frame layout");
static_assert(offsetof(IntercomFrame, check) == 1022, "frame layout");
static_assert(sizeof(IntercomMetaFrame) == 2, "meta frame layout");

/* Names by channel number, as they appear in the link's log lines. */
inline constexpr const char* intercom_channel_names[IntercomChannelIdMax] = {
    "Input",        "Wifi",      "WifiData", "StatusLights", "Cli",   "Ble",
    "CryptoBackup", "TlsCrypto", "Matter",   "SlInfo",       "Debug",
};

/*
 * CRC-16, polynomial 0x0007, initial value 0, most significant bit first, no
 * reflection, no final XOR. With no polynomial term between x^3 and x^15 the
 * table entry for x is x ^ 2x ^ 4x, so no table is needed.
 */
constexpr uint16_t intercom_crc16_update(uint16_t crc, uint8_t byte) {
    const uint16_t x = static_cast<uint16_t>(byte ^ (crc >> 8));
    return static_cast<uint16_t>((crc << 8) ^ x ^ (x << 1) ^ (x << 2));
}

constexpr uint16_t intercom_crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc = intercom_crc16_update(crc, data[i]);
    }
    return crc;
}

/* The bytes that the check covers, bounded by the frame whatever its size field says. */
inline size_t intercom_frame_covered_size(const IntercomFrame* frame) {
    const size_t data_size =
        frame->data_size < INTERCOM_FRAME_DATA_SIZE ? frame->data_size : INTERCOM_FRAME_DATA_SIZE;
    return INTERCOM_FRAME_HEADER_SIZE + data_size;
}

inline uint16_t intercom_frame_compute_check(const IntercomFrame* frame) {
    return intercom_crc16(reinterpret_cast<const uint8_t*>(frame),
                          intercom_frame_covered_size(frame));
}

inline bool intercom_frame_check_is_valid(const IntercomFrame* frame) {
    return frame->data_size <= INTERCOM_FRAME_DATA_SIZE &&
           intercom_frame_compute_check(frame) == frame->check;
}

inline size_t intercom_frame_fill(IntercomFrame* frame, uint8_t channel_id, const void* data,
                                  size_t data_size) {
    const size_t placed =
        data_size < INTERCOM_FRAME_DATA_SIZE ? data_size : INTERCOM_FRAME_DATA_SIZE;
    frame->channel_id = channel_id;
    frame->data_size = static_cast<uint16_t>(placed);
    if (placed != 0) {
        memcpy(frame->data, data, placed);
    }
    memset(frame->data + placed, 0, INTERCOM_FRAME_DATA_SIZE - placed);
    frame->check = intercom_frame_compute_check(frame);
    return placed;
}
#endif
