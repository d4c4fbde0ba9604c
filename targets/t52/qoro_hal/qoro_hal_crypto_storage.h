/* The key store: records of keys, certificates and the Matter identity in
 * the network processor's common flash, appended one after another, found
 * by partition, type and id, each checked by its CRC-32. Callers hold the
 * record "wifi" open while they use it. */
#pragma once

#include <stdint.h>

#include "qoro_hal_crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QORO_HAL_CRYPTO_STORAGE_MAGIC 0x4F4E4452u
#define QORO_HAL_CRYPTO_STORAGE_ERASED_MAGIC 0xFFFFFFFFu

typedef enum : uint8_t {
    QoroHalCryptoPartitionMain = 0,
    QoroHalCryptoPartitionUser = 1,
    QoroHalCryptoPartitionMax = 2,
} QoroHalCryptoPartition;

typedef enum : uint8_t {
    QoroHalCryptoStorageAccessModeReadOnly = 0,
    QoroHalCryptoStorageAccessModeReadWrite = 1,
} QoroHalCryptoStorageAccessMode;

/* One record's header in flash, little-endian; the data follows at once. */
typedef struct __attribute__((packed)) {
    uint32_t magic_number;
    uint16_t reserved;
    uint16_t size;
    uint32_t type;
    uint32_t flags;
    uint32_t id;
    uint32_t reserved1;
    /* Over header bytes 0..23, then the data padded with zeros to 996. */
    uint32_t crc32;
} QoroHalCryptoKeySlotHeader;
#ifdef __cplusplus
static_assert(sizeof(QoroHalCryptoKeySlotHeader) == 28, "key record header layout");
#endif

typedef struct {
    QoroHalCryptoPartition partition;
    uint32_t offset;
} QoroHalCryptoKeyAddress;

typedef struct {
    QoroHalCryptoKeySlotHeader header;
    QoroHalCryptoKeyAddress address;
} QoroHalCryptoKeySlot;

typedef struct {
    QoroHalCryptoKeyAddress address;
} QoroHalCryptoKeyIter;

/* The partition's first address and E, its last byte address. */
uint32_t qoro_hal_crypto_storage_partition_start(QoroHalCryptoPartition partition);
uint32_t qoro_hal_crypto_storage_partition_end(QoroHalCryptoPartition partition);

/* The CRC a record of this header (bytes 0..23) and data carries. */
uint32_t qoro_hal_crypto_storage_crc(const QoroHalCryptoKeySlotHeader* header,
                                     const uint8_t* data, uint16_t size);

QoroHalCryptoStatus qoro_hal_crypto_storage_write_ex(const QoroHalCryptoKey* key,
                                                     QoroHalCryptoPartition partition, uint32_t id,
                                                     QoroHalCryptoKeySlot* slot);
QoroHalCryptoStatus qoro_hal_crypto_storage_read_ex(QoroHalCryptoKey** key,
                                                    QoroHalCryptoKeySlot* slot,
                                                    QoroHalCryptoPartition partition,
                                                    QoroHalCryptoKeyType type, uint32_t id);
QoroHalCryptoStatus qoro_hal_crypto_storage_read(QoroHalCryptoKey** key,
                                                 QoroHalCryptoPartition partition,
                                                 QoroHalCryptoKeyType type, uint32_t id);

QoroHalCryptoKeyIter qoro_hal_crypto_key_iter_init(QoroHalCryptoPartition partition);
QoroHalCryptoStatus qoro_hal_crypto_key_iter_get_and_advance(QoroHalCryptoKeyIter* iter,
                                                             QoroHalCryptoKey** key,
                                                             QoroHalCryptoKeySlot* slot);

QoroHalCryptoStatus qoro_hal_crypto_storage_wipe(QoroHalCryptoPartition partition);

QoroHalCryptoStorageAccessMode qoro_hal_crypto_storage_get_access_mode(void);
QoroHalCryptoStatus qoro_hal_crypto_storage_set_access_mode(QoroHalCryptoStorageAccessMode mode);

/* The store's lock, for others that touch the key area raw. Recursive. */
void qoro_hal_crypto_storage_lock(void);
void qoro_hal_crypto_storage_unlock(void);

#ifdef __cplusplus
}
#endif
