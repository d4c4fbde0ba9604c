/*
 * Channel 1 (Wi-Fi control), shared by the firmware and the peer
 * (tools/peer): 100-byte requests from the other side, 1016-byte responses
 * and information reports back. Packed, little-endian, one message per
 * intercom frame. Channel 2 carries bare Ethernet frames and has no format
 * of its own.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4, /* only the type of the information report */
    WifiRequestTypeForget = 5,
    WifiRequestTypeDeinit = 6,
    WifiRequestTypeMax = 7,
} WifiRequestType;

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    WifiStatusMax = 9,
} WifiStatus;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
} WifiSecurityMode;

typedef enum : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
    WifiBackendStateMax = 3,
} WifiBackendState;

#define WIFI_SSID_SIZE 34
#define WIFI_SSID_MAX_LENGTH 32 /* characters of a Connect's SSID that are used */
#define WIFI_PASSPHRASE_SIZE 64
#define WIFI_SCAN_RESULTS_MAX 28
#define WIFI_MAC_SIZE 6

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    char passphrase[WIFI_PASSPHRASE_SIZE];
    WifiSecurityMode security_mode;
} WifiCredentials;

typedef WifiCredentials WifiConnectRequest;

typedef struct __attribute__((packed)) {
    WifiRequestType type;
    WifiConnectRequest connect; /* Connect only; ignored by the other types */
} WifiRequest;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    WifiSecurityMode security_mode;
    uint8_t rssi; /* the network processor's byte: the magnitude of the dBm value */
} WifiScanResult;

typedef struct __attribute__((packed)) {
    WifiScanResult results[WIFI_SCAN_RESULTS_MAX];
    uint8_t count;
} WifiScanResults;

typedef struct __attribute__((packed)) {
    WifiBackendState state;
    uint8_t bssid[WIFI_MAC_SIZE];
    uint8_t padding0;
    int32_t rssi;
    uint16_t channel;
    uint8_t padding1[2];
} WifiBackendInfo;

#define WIFI_RESPONSE_BODY_SIZE 1012

typedef struct __attribute__((packed)) {
    WifiRequestType type;
    uint8_t status; /* WifiStatus */
    uint8_t padding[2];
    union __attribute__((packed)) {
        uint8_t hw_address[WIFI_MAC_SIZE];
        WifiScanResults scan;
        WifiBackendInfo info;
        uint8_t body[WIFI_RESPONSE_BODY_SIZE];
    };
} WifiResponse;

#ifdef __cplusplus
}

static_assert(sizeof(WifiCredentials) == 99, "credentials layout");
static_assert(sizeof(WifiRequest) == 100, "request layout");
static_assert(sizeof(WifiScanResult) == 36, "scan result layout");
static_assert(sizeof(WifiScanResults) == 1009, "scan results layout");
static_assert(sizeof(WifiBackendInfo) == 16, "backend info layout");
static_assert(sizeof(WifiResponse) == 1016, "response layout");
static_assert(__builtin_offsetof(WifiRequest, connect.passphrase) == 35, "request layout");
static_assert(__builtin_offsetof(WifiRequest, connect.security_mode) == 99, "request layout");
static_assert(__builtin_offsetof(WifiResponse, scan.count) == 1012, "response layout");
static_assert(__builtin_offsetof(WifiResponse, info.rssi) == 12, "response layout");
static_assert(__builtin_offsetof(WifiResponse, info.channel) == 16, "response layout");
#endif
