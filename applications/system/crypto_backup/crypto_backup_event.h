/* Channel 6's message, both ways: 524 bytes, little-endian. The firmware's
 * and the other side's view. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_BACKUP_DATA_SIZE 512u
/* The key area: both key-store partitions. */
#define CRYPTO_BACKUP_AREA_SIZE 0x5000u

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFu,
} CryptoBackupCmd;

typedef struct __attribute__((packed)) {
    uint32_t cmd; /* CryptoBackupCmd */
    /* Write: where in the common flash; 0 in everything the firmware sends. */
    uint32_t address;
    /* Write: bytes in data (at most 512); 512 in Read frames; 0 in Ask and Nack. */
    uint32_t data_size;
    uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
} CryptoBackupEvent;
#ifdef __cplusplus
static_assert(sizeof(CryptoBackupEvent) == 524, "crypto backup message layout");
#endif

#ifdef __cplusplus
}
#endif
