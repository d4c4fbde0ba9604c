/*
 * Keeps keys in two areas of the network processor's common flash as an append-only chain of
 * records, each a header followed directly by the key's bytes. A reader starts at offset 0 and
 * steps from header to header by the stored size, until it meets something that is not a record or
 * reaches the area's end. A writer walks the same chain to refuse duplicates and damaged records,
 * then programs the first erased place and reads it back. Single records are not removed here;
 * space comes back by wiping the whole partition. Writing and wiping first consult an access mode
 * kept in NVM, while reading does not, and one lazily created mutex serialises the flash
 * operations.
 */
#include "qoro_hal_crypto_storage.h"

#include <stdlib.h>
#include <string.h>

#include "toolbox/crc32.h"
#include "nvm.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_mutex.h"
#include "qoro/core/qoro_record.h"
#include "sl_si91x_crypto.h"

#define TAG "QoroHalCryptoStorage"

namespace {

constexpr uint32_t kHeaderSize = sizeof(QoroHalCryptoKeySlotHeader);
// The checksum covers this many leading header bytes. The crc32 field has to lie beyond them,
// because it is still zero when a record is written but filled in when the record is checked.
constexpr uint32_t kCrcHeaderBytes = 24;
constexpr uint8_t kWriteModeProgram = 0;
constexpr uint8_t kWriteModeErase = 1;

struct PartitionBounds {
    uint32_t start;
    // Inclusive, so the size of a partition is end - start + 1: 0x4000 bytes for the first and
    // 0x1000 for the second.
    uint32_t end;  // last byte address
};

// Indexed by the partition's enum value, so the order must follow the enum. Moving a bound makes
// records already in flash unreachable or lets one partition run into the other.
constexpr PartitionBounds partitions[QoroHalCryptoPartitionMax] = {
    {0x0000, 0x3FFF},
    {0x4000, 0x4FFF},
};

QoroMutex* storage_mutex = nullptr;

// Two writers at once could pick the same place: every operation holds this.
struct StorageGuard {
    StorageGuard() { qoro_hal_crypto_storage_lock(); }
    ~StorageGuard() { qoro_hal_crypto_storage_unlock(); }
};

void zero_and_free(void* memory, size_t size) {
    if (memory != nullptr) {
        // Writes through a volatile pointer must be carried out; a plain memset just before free
        // could be dropped as having no effect, leaving key bytes in the heap.
        volatile uint8_t* bytes = static_cast<volatile uint8_t*>(memory);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = 0;
        }
        free(memory);
    }
}

uint32_t get_partition_start(QoroHalCryptoPartition partition) {
    qoro_check(partition < QoroHalCryptoPartitionMax);
    return partitions[partition].start;
}

uint32_t get_partition_end(QoroHalCryptoPartition partition) {
    qoro_check(partition < QoroHalCryptoPartitionMax);
    return partitions[partition].end;
}

uint32_t get_abs_address(const QoroHalCryptoKeyAddress& address) {
    return get_partition_start(address.partition) + address.offset;
}

// Takes an absolute flash address, not an offset in a partition. Whatever the driver reports is
// logged and reduced to Fail, so callers can tell a read error from NotFound or ErrorCrc.
QoroHalCryptoStatus read_flash(uint32_t address, void* buffer, size_t length) {
    const sl_status_t status =
        sl_si91x_command_to_read_common_flash(address, length, static_cast<uint8_t*>(buffer));
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to read from NWP flash: 0x%08lx\r\n",
                   static_cast<unsigned long>(status));
        return QoroHalCryptoStatusFail;
    }
    return QoroHalCryptoStatusOk;
}

QoroHalCryptoStatus write_flash(uint32_t address, const void* data, uint32_t length) {
    const sl_status_t status = sl_si91x_command_to_write_common_flash(
        address, static_cast<const uint8_t*>(data), length, kWriteModeProgram);
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to write to NWP flash: 0x%08lx\r\n",
                   static_cast<unsigned long>(status));
        return QoroHalCryptoStatusFail;
    }
    return QoroHalCryptoStatusOk;
}

// Reads the header at an address and accepts it by magic and size alone; the data is not checked
// until load_key. Erased flash and a ruined header both give NotFound, which readers take as the
// end of the chain. The slot is left untouched unless the result is Ok.
QoroHalCryptoStatus open_slot(const QoroHalCryptoKeyAddress& address, QoroHalCryptoKeySlot* slot) {
    const uint32_t at = get_abs_address(address);
    if (at >= get_partition_end(address.partition)) {
        return QoroHalCryptoStatusStorageFull;
    }
    QoroHalCryptoKeySlotHeader header;
    const QoroHalCryptoStatus status = read_flash(at, &header, sizeof(header));
    if (status != QoroHalCryptoStatusOk) {
        return status;
    }
    // The size bound matters as much as the magic: load_key reads that many bytes into a fixed
    // 996-byte array, and the iterator advances by it.
    if (header.magic_number != QORO_HAL_CRYPTO_STORAGE_MAGIC ||
        header.size > QORO_HAL_CRYPTO_KEY_DATA_SIZE) {
        return QoroHalCryptoStatusNotFound;
    }
    slot->header = header;
    slot->address = address;
    return QoroHalCryptoStatusOk;
}

// Fills the key from the data behind the header, then verifies the checksum. On ErrorCrc the key
// already holds the unverified bytes, so callers must discard it.
QoroHalCryptoStatus load_key(const QoroHalCryptoKeySlot& slot, QoroHalCryptoKey* key) {
    qoro_check(key != nullptr);
    qoro_check(slot.header.size <= QORO_HAL_CRYPTO_KEY_DATA_SIZE);
    const QoroHalCryptoStatus status =
        read_flash(get_abs_address(slot.address) + kHeaderSize, key->data, slot.header.size);
    if (status != QoroHalCryptoStatusOk) {
        return status;
    }
    key->length = slot.header.size;
    key->type = static_cast<QoroHalCryptoKeyType>(slot.header.type);
    key->flags = slot.header.flags;
    memset(key->data + slot.header.size, 0, QORO_HAL_CRYPTO_KEY_DATA_SIZE - slot.header.size);
    if (qoro_hal_crypto_storage_crc(&slot.header, key->data, slot.header.size) !=
        slot.header.crc32) {
        QORO_LOG_E(TAG, "Error: Key CRC32 mismatch for read key\r\n");
        return QoroHalCryptoStatusErrorCrc;
    }
    return QoroHalCryptoStatusOk;
}

// Returns a zeroed key and never null, since running out of memory is a fatal check. The caller
// owns it and releases it with qoro_hal_crypto_key_free, which wipes the data first.
QoroHalCryptoKey* key_alloc() {
    auto* key = static_cast<QoroHalCryptoKey*>(calloc(1, sizeof(QoroHalCryptoKey)));
    qoro_check(key != nullptr);
    return key;
}

// Loads the record under the iterator and moves on. On Ok the caller owns the new key. On any
// error the iterator stays put and no key is handed out, so another call meets the same record
// again; the slot may already be filled if only the data failed its check.
QoroHalCryptoStatus iter_step(QoroHalCryptoKeyIter* iter, QoroHalCryptoKey** key,
                              QoroHalCryptoKeySlot* slot) {
    if (get_abs_address(iter->address) >= get_partition_end(iter->address.partition)) {
        return QoroHalCryptoStatusStorageFull;
    }
    QoroHalCryptoStatus status = open_slot(iter->address, slot);
    if (status != QoroHalCryptoStatusOk) {
        return status;
    }
    QoroHalCryptoKey* made = key_alloc();
    status = load_key(*slot, made);
    if (status != QoroHalCryptoStatusOk) {
        qoro_hal_crypto_key_free(made);
        return status;
    }
    *key = made;
    // Records are packed without padding: a 32-byte key at offset 0 puts the next header at
    // kHeaderSize + 32.
    iter->address.offset += kHeaderSize + slot->header.size;
    return QoroHalCryptoStatusOk;
}

// Whether the record at `slot` is intact: loaded and its CRC checked.
QoroHalCryptoStatus check_record(const QoroHalCryptoKeySlot& slot) {
    QoroHalCryptoKey* scratch = key_alloc();
    const QoroHalCryptoStatus status = load_key(slot, scratch);
    qoro_hal_crypto_key_free(scratch);
    return status;
}

// Confirms that the bytes to be programmed still read 0xFF. An erased-looking magic only vouches
// for the first bytes, and leftovers behind it would mix with the new record. A failed read and a
// byte that is not 0xFF both give Fail.
QoroHalCryptoStatus check_area_erased(uint32_t at, uint32_t length) {
    auto* bytes = static_cast<uint8_t*>(malloc(length));
    qoro_check(bytes != nullptr);
    QoroHalCryptoStatus status = read_flash(at, bytes, length);
    for (uint32_t i = 0; status == QoroHalCryptoStatusOk && i < length; ++i) {
        if (bytes[i] != 0xFF) {
            status = QoroHalCryptoStatusFail;
        }
    }
    zero_and_free(bytes, length);
    return status;
}

// Walks the chain from the partition's start to the first erased header and returns that place if
// the whole record fits. Each record passed on the way is loaded and checked, so a write costs a
// read of everything stored before it. The same type and id in this partition gives Duplicate; the
// other partition is not searched.
QoroHalCryptoStatus find_empty_slot(const QoroHalCryptoKey* key, QoroHalCryptoPartition partition,
                                    uint32_t id, QoroHalCryptoKeyAddress* address) {
    const uint32_t start = get_partition_start(partition);
    const uint32_t end = get_partition_end(partition);
    for (uint32_t p = 0;;) {
        if (start + p + kHeaderSize >= end) {
            // A header ending exactly at E leaves no room for anything.
            return QoroHalCryptoStatusStorageFull;
        }
        QoroHalCryptoKeySlot slot = {};
        // The header is read raw because open_slot answers NotFound for both erased and damaged
        // places, and here the first is where to write while the second must stop the write.
        QoroHalCryptoStatus status = read_flash(start + p, &slot.header, kHeaderSize);
        if (status != QoroHalCryptoStatusOk) {
            return status;
        }
        slot.address = {partition, p};
        if (slot.header.magic_number == QORO_HAL_CRYPTO_STORAGE_ERASED_MAGIC) {
            // A sum equal to end still passes. In the partition ending at 0x4FFF such a record
            // occupies bytes up to 0x4FFE, so the very last byte is never used.
            if (start + p + kHeaderSize + key->length > end) {
                QORO_LOG_E(TAG, "Key exceeds storage limits");
                return QoroHalCryptoStatusStorageFull;
            }
            status = check_area_erased(start + p, kHeaderSize + key->length);
            if (status != QoroHalCryptoStatusOk) {
                return status;
            }
            *address = slot.address;
            return QoroHalCryptoStatusOk;
        }
        // A damaged record (torn, altered or written by other means) hides
        // every record behind it from the readers: nothing may go after it.
        if (slot.header.magic_number != QORO_HAL_CRYPTO_STORAGE_MAGIC ||
            slot.header.size > QORO_HAL_CRYPTO_KEY_DATA_SIZE ||
            check_record(slot) != QoroHalCryptoStatusOk) {
            QORO_LOG_E(TAG, "Damaged record at offset 0x%04lx", static_cast<unsigned long>(p));
            return QoroHalCryptoStatusErrorCrc;
        }
        if (slot.header.type == key->type && slot.header.id == id) {
            return QoroHalCryptoStatusDuplicate;
        }
        p += kHeaderSize + slot.header.size;
    }
}

// Reads a header and the given number of data bytes without judging either; the size comes from
// the caller, not from the header just read, so the buffer must hold that many.
QoroHalCryptoStatus read_address(QoroHalCryptoKeySlotHeader* header, uint8_t* data,
                                 uint32_t address, uint16_t size) {
    QoroHalCryptoStatus status = read_flash(address, header, kHeaderSize);
    if (status == QoroHalCryptoStatusOk && size != 0) {
        status = read_flash(address + kHeaderSize, data, size);
    }
    return status;
}

Nvm* open_nvm() {
    return static_cast<Nvm*>(qoro_record_open("nvm"));
}

}  // namespace

extern "C" {

void qoro_hal_crypto_storage_lock(void) {
    // Created on first use. The second test under the kernel lock keeps two threads that both saw
    // null from each making a mutex. It is recursive, so a thread may hold this lock around
    // several storage calls that take it again; each lock needs its own unlock.
    if (storage_mutex == nullptr) {
        const int32_t previous = qoro_kernel_lock();
        if (storage_mutex == nullptr) {
            storage_mutex = qoro_mutex_alloc(QoroMutexTypeRecursive);
        }
        qoro_kernel_restore_lock(previous);
    }
    qoro_check(qoro_mutex_acquire(storage_mutex, QoroWaitForever) == QoroStatusOk);
}

void qoro_hal_crypto_storage_unlock(void) {
    qoro_check(storage_mutex != nullptr);
    qoro_check(qoro_mutex_release(storage_mutex) == QoroStatusOk);
}

uint32_t qoro_hal_crypto_storage_partition_start(QoroHalCryptoPartition partition) {
    return get_partition_start(partition);
}

uint32_t qoro_hal_crypto_storage_partition_end(QoroHalCryptoPartition partition) {
    return get_partition_end(partition);
}

// Chains the header's leading bytes, the data and then zeros up to 996 bytes, so the result equals
// a checksum over the full, zero-filled data array whatever the key's length. Writer and reader
// both use it; a change here makes stored records fail with ErrorCrc.
uint32_t qoro_hal_crypto_storage_crc(const QoroHalCryptoKeySlotHeader* header,
                                     const uint8_t* data, uint16_t size) {
    qoro_check(size <= QORO_HAL_CRYPTO_KEY_DATA_SIZE);
    uint32_t crc = crc32_calc_buffer(0, header, kCrcHeaderBytes);
    crc = crc32_calc_buffer(crc, data, size);
    static const uint8_t zeros[64] = {};
    // For a 32-byte key 964 zeros remain: fifteen steps of 64 and a last one of 4. A full 996-byte
    // key skips the loop.
    for (uint32_t left = QORO_HAL_CRYPTO_KEY_DATA_SIZE - size; left != 0;) {
        const uint32_t step = left < sizeof(zeros) ? left : sizeof(zeros);
        crc = crc32_calc_buffer(crc, zeros, step);
        left -= step;
    }
    return crc;
}

// Appends a key and returns Ok only after reading it back unchanged. The type and id together must
// be new to the partition, so replacing a key means wiping first. Needs read-write access,
// otherwise ErrorAccess.
QoroHalCryptoStatus qoro_hal_crypto_storage_write_ex(const QoroHalCryptoKey* key,
                                                     QoroHalCryptoPartition partition, uint32_t id,
                                                     QoroHalCryptoKeySlot* slot) {
    qoro_check(key != nullptr);
    qoro_check(key->length <= QORO_HAL_CRYPTO_KEY_DATA_SIZE);
    if (qoro_hal_crypto_storage_get_access_mode() != QoroHalCryptoStorageAccessModeReadWrite) {
        return QoroHalCryptoStatusErrorAccess;
    }
    StorageGuard guard;
    QoroHalCryptoKeyAddress address = {};
    QoroHalCryptoStatus status = find_empty_slot(key, partition, id, &address);
    if (status == QoroHalCryptoStatusDuplicate) {
        QORO_LOG_E(TAG, "Key with type %d and id 0x%08lx already exists",
                   static_cast<int>(key->type), static_cast<unsigned long>(id));
        return status;
    }
    if (status == QoroHalCryptoStatusStorageFull) {
        QORO_LOG_E(TAG, "No free space for key storage");
        return status;
    }
    if (status != QoroHalCryptoStatusOk) {
        QORO_LOG_E(TAG, "Failed to find a clean place for key storage: %d",
                   static_cast<int>(status));
        return status;
    }

    QoroHalCryptoKeySlotHeader header = {};
    header.magic_number = QORO_HAL_CRYPTO_STORAGE_MAGIC;
    header.reserved = 0xFFFF;
    header.size = key->length;
    header.type = key->type;
    header.flags = key->flags;
    header.id = id;
    header.reserved1 = 0xFFFFFFFFu;
    // Computed last, since the checksum includes the fields set above it.
    header.crc32 = qoro_hal_crypto_storage_crc(&header, key->data, key->length);
    // Filled before anything is programmed, so after a failed write it still names the place that
    // was tried. Only Ok means that a valid record is there.
    if (slot != nullptr) {
        slot->header = header;
        slot->address = address;
    }

    const uint32_t at = get_abs_address(address);
    // The header goes first. If the data write then fails or is cut short, the record has a good
    // magic but a wrong checksum, so readers stop there with ErrorCrc and later writes to this
    // partition are refused until it is wiped.
    status = write_flash(at, &header, kHeaderSize);
    if (status == QoroHalCryptoStatusOk && key->length != 0) {
        status = write_flash(at + kHeaderSize, key->data, key->length);
    }
    if (status != QoroHalCryptoStatusOk) {
        return status;
    }

    QoroHalCryptoKeySlotHeader written = {};
    auto* data = static_cast<uint8_t*>(calloc(1, QORO_HAL_CRYPTO_KEY_DATA_SIZE));
    qoro_check(data != nullptr);
    // Uses the expected length rather than the one read back, so a corrupted size shows up in the
    // header comparison and cannot overrun the buffer.
    status = read_address(&written, data, at, key->length);
    if (status == QoroHalCryptoStatusOk &&
        (memcmp(&written, &header, kHeaderSize) != 0 ||
         memcmp(data, key->data, key->length) != 0)) {
        QORO_LOG_E(TAG, "Failed to write key\r\n");
        status = QoroHalCryptoStatusFailWrite;
    }
    zero_and_free(data, QORO_HAL_CRYPTO_KEY_DATA_SIZE);
    return status;
}

// Searches from the start of the partition and returns the first record matching both type and id.
// The caller then owns the key; on other results neither output is changed. A damaged record ahead
// of the wanted one ends the search with its error, even if the wanted one is intact.
QoroHalCryptoStatus qoro_hal_crypto_storage_read_ex(QoroHalCryptoKey** key,
                                                    QoroHalCryptoKeySlot* slot,
                                                    QoroHalCryptoPartition partition,
                                                    QoroHalCryptoKeyType type, uint32_t id) {
    qoro_check(key != nullptr);
    StorageGuard guard;
    QoroHalCryptoKeyIter iter = qoro_hal_crypto_key_iter_init(partition);
    for (;;) {
        QoroHalCryptoKey* found = nullptr;
        QoroHalCryptoKeySlot seen = {};
        const QoroHalCryptoStatus status = iter_step(&iter, &found, &seen);
        // Reaching the partition's end and meeting a place without a record both mean that the
        // chain is exhausted, so StorageFull does not leak out of a search.
        if (status == QoroHalCryptoStatusStorageFull || status == QoroHalCryptoStatusNotFound) {
            return QoroHalCryptoStatusNotFound;
        }
        if (status != QoroHalCryptoStatusOk) {
            return status;
        }
        if (seen.header.type == type && seen.header.id == id) {
            *key = found;
            if (slot != nullptr) {
                *slot = seen;
            }
            return QoroHalCryptoStatusOk;
        }
        qoro_hal_crypto_key_free(found);
    }
}

QoroHalCryptoStatus qoro_hal_crypto_storage_read(QoroHalCryptoKey** key,
                                                 QoroHalCryptoPartition partition,
                                                 QoroHalCryptoKeyType type, uint32_t id) {
    return qoro_hal_crypto_storage_read_ex(key, nullptr, partition, type, id);
}

QoroHalCryptoKeyIter qoro_hal_crypto_key_iter_init(QoroHalCryptoPartition partition) {
    qoro_check(partition < QoroHalCryptoPartitionMax);
    return QoroHalCryptoKeyIter{{partition, 0}};
}

// The lock is held for one step only. A caller that needs a stable view across a whole walk must
// hold qoro_hal_crypto_storage_lock around it. Each key returned belongs to the caller and must be
// freed.
QoroHalCryptoStatus qoro_hal_crypto_key_iter_get_and_advance(QoroHalCryptoKeyIter* iter,
                                                             QoroHalCryptoKey** key,
                                                             QoroHalCryptoKeySlot* slot) {
    qoro_check(iter != nullptr);
    qoro_check(key != nullptr);
    qoro_check(slot != nullptr);
    StorageGuard guard;
    return iter_step(iter, key, slot);
}

QoroHalCryptoStatus qoro_hal_crypto_storage_wipe(QoroHalCryptoPartition partition) {
    const uint32_t start = get_partition_start(partition);
    const uint32_t end = get_partition_end(partition);
    if (qoro_hal_crypto_storage_get_access_mode() != QoroHalCryptoStorageAccessModeReadWrite) {
        return QoroHalCryptoStatusErrorAccess;
    }
    StorageGuard guard;
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(start, nullptr, end - start + 1, kWriteModeErase);
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to erase NWP flash: 0x%08lx\r\n",
                   static_cast<unsigned long>(status));
        return QoroHalCryptoStatusFail;
    }
    return QoroHalCryptoStatusOk;
}

// With no stored mode the store is read-write. Each call reads NVM afresh, so a change applies
// from the next write or wipe.
QoroHalCryptoStorageAccessMode qoro_hal_crypto_storage_get_access_mode(void) {
    Nvm* nvm = open_nvm();
    QoroHalCryptoStorageAccessMode mode = QoroHalCryptoStorageAccessModeReadWrite;
    if (nvm_exists(nvm, NvmKeyCryptoAccessMode, nullptr)) {
        uint32_t value = 0;
        if (!nvm_read_counter(nvm, NvmKeyCryptoAccessMode, &value)) {
            // A mode that cannot be read must not open the store.
            QORO_LOG_E(TAG, "Access mode unreadable: read-only");
            mode = QoroHalCryptoStorageAccessModeReadOnly;
        } else if (value > QoroHalCryptoStorageAccessModeReadWrite) {
            QORO_LOG_E(TAG, "Access mode %lu unknown: read-only", static_cast<unsigned long>(value));
            mode = QoroHalCryptoStorageAccessModeReadOnly;
        } else {
            mode = static_cast<QoroHalCryptoStorageAccessMode>(value);
        }
    }
    qoro_record_close("nvm");
    return mode;
}

// Stores the mode without checking its range; a value above ReadWrite would be read back as
// read-only. Fail means that NVM did not accept the write.
QoroHalCryptoStatus qoro_hal_crypto_storage_set_access_mode(QoroHalCryptoStorageAccessMode mode) {
    Nvm* nvm = open_nvm();
    const bool written = nvm_write_counter(nvm, NvmKeyCryptoAccessMode, mode);
    qoro_record_close("nvm");
    return written ? QoroHalCryptoStatusOk : QoroHalCryptoStatusFail;
}

}  // extern "C"
