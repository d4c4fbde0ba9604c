// The crypto backup server. Each request is checked in its own thread
// before any of its fields is used, and holds the key store's lock for its
// flash work (a Read for its whole sequence, so the image is consistent).
#include "crypto_backup.h"

#include <stdlib.h>

#include <cstring>

#include "intercom.h"
#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_kernel.h"
#include "qoro/core/qoro_log.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_semaphore.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_crypto_storage.h"
#include "sl_si91x_crypto.h"

// The receive callback takes the one semaphore permit, copies the message into the shared server
// object and starts a thread for it. That thread checks the size, dispatches on the command and
// answers through reply. Its stopped-state callback then clears and frees the copy and gives the
// permit back, so the permit guards the buffer from copy to free. Init has to come first, because
// it makes the semaphore and opens the channel.
#define TAG "CryptoBackupServer"

namespace {

constexpr uint32_t kThreadStackSize = 2048;
// Slept once after the Ask and once after each frame. A full Read has 0x5000 / 512 = 40 frames, so
// it holds the storage lock for at least 41 * 10 = 410 ms.
constexpr uint32_t kFramePauseMs = 10;
constexpr uint8_t kFlashProgram = 0;
constexpr uint8_t kFlashErase = 1;
// Upper bound for a header's size field in the walk; a larger value ends the chain there.
constexpr uint16_t kMaxRecordData = QORO_HAL_CRYPTO_KEY_DATA_SIZE;

struct CryptoBackupServer {
    IntercomChannel* intercom_ch;
    QoroSemaphore* access_semaphore;
    size_t buffer_size;
    // Owned by the request in flight: allocated in the receive callback, freed once its thread has
    // stopped, null in between.
    uint8_t* buffer;
};

// The thread state callback reaches this object by name, not through its context, so the instance
// passed around elsewhere must be this same one.
CryptoBackupServer server = {};

// volatile: the compiler may not drop a clear before free.
void zero(void* memory, size_t size) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(memory);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

// Holds the storage lock for a scope, so early returns release it too. Copying is deleted because
// a copy would unlock a second time.
class StorageGuard {
  public:
    StorageGuard() { qoro_hal_crypto_storage_lock(); }
    ~StorageGuard() { qoro_hal_crypto_storage_unlock(); }
    StorageGuard(const StorageGuard&) = delete;
    StorageGuard& operator=(const StorageGuard&) = delete;
};

// A send the link did not take (it failed for good, or nobody listens) is
// dropped: a boot without the other side must not halt.
void crypto_backup_server_tx(CryptoBackupServer* instance, const CryptoBackupEvent* event) {
    qoro_check(instance != nullptr);
    qoro_check(event != nullptr);
    // Waits without limit for the link. The result is not passed on, so callers carry on the same
    // way whether or not the message went out.
    if (intercom_tx(instance->intercom_ch, event, sizeof(*event), QoroWaitForever) !=
        sizeof(*event)) {
        QORO_LOG_W(TAG, "Failed to send data");
    }
}

void reply(CryptoBackupServer* instance, CryptoBackupEvent* event, CryptoBackupCmd cmd) {
    // Clearing the whole message gives address and data_size their 0 and keeps flash bytes of an
    // earlier frame out of the answer.
    std::memset(event, 0, sizeof(*event));
    event->cmd = cmd;
    crypto_backup_server_tx(instance, event);
}

// Where the header walk of a partition ends: bytes from there on are
// exported as erased, so nothing but the records leaves the chip.
uint32_t records_end(QoroHalCryptoPartition partition, bool* read_failed) {
    // Steps from header to header by header plus data size. With 28-byte headers, two 32-byte
    // records at 0 end at 60 and then 120; an empty partition gives its own start. When
    // read_failed is set, the returned address is not a chain end.
    const uint32_t start = qoro_hal_crypto_storage_partition_start(partition);
    const uint32_t end = qoro_hal_crypto_storage_partition_end(partition);
    uint32_t at = start;
    // A header is read only if it fits whole, so the walk of one partition does not read into the
    // next.
    while (at + sizeof(QoroHalCryptoKeySlotHeader) <= end) {
        QoroHalCryptoKeySlotHeader header{};
        const sl_status_t status = sl_si91x_command_to_read_common_flash(
            at, sizeof(header), reinterpret_cast<uint8_t*>(&header));
        if (status != SL_STATUS_OK) {
            QORO_LOG_E(TAG, "Failed to read from NWP flash: 0x%08lx",
                       static_cast<unsigned long>(status));
            *read_failed = true;
            return at;
        }
        // Erased flash fails the magic test and normally ends the chain here. The break comes
        // before the address moves, so a header that is refused is masked along with what follows
        // it.
        if (header.magic_number != QORO_HAL_CRYPTO_STORAGE_MAGIC || header.size > kMaxRecordData ||
            at + sizeof(header) + header.size > end) {
            break;
        }
        at += static_cast<uint32_t>(sizeof(header)) + header.size;
    }
    return at;
}

// The range is half open and in flash addresses. With from 60 and to 0x4000, the frame at 0 keeps
// bytes 0 to 59 and the frame at 512 becomes all 0xFF. A full partition has from equal to to, and
// nothing changes.
void mask_past(uint8_t* data, uint32_t frame_address, uint32_t from, uint32_t to) {
    for (uint32_t i = 0; i < CRYPTO_BACKUP_DATA_SIZE; ++i) {
        const uint32_t address = frame_address + i;
        if (address >= from && address < to) {
            data[i] = 0xFF;
        }
    }
}

void serve_read(CryptoBackupServer* instance, CryptoBackupEvent* event) {
    QORO_LOG_D(TAG, "Get command received");
    // Declared before the Ask, so the lock is held through both header walks, the frames and a
    // closing Nack.
    StorageGuard guard;
    reply(instance, event, CryptoBackupCmdAsk);
    qoro_delay_ms(kFramePauseMs);
    bool read_failed = false;
    const uint32_t main_end = records_end(QoroHalCryptoPartitionMain, &read_failed);
    // After a failed Main walk the User walk is skipped. The 0 is never used as a limit, since the
    // loop below does not start.
    const uint32_t user_end =
        read_failed ? 0 : records_end(QoroHalCryptoPartitionUser, &read_failed);
    const uint32_t user_start = qoro_hal_crypto_storage_partition_start(QoroHalCryptoPartitionUser);
    uint32_t frames = 0;
    // The area is an exact multiple of the frame size, so the last frame starts at 0x4E00 and ends
    // on the area's end.
    for (uint32_t offset = 0; !read_failed && offset < CRYPTO_BACKUP_AREA_SIZE;
         offset += CRYPTO_BACKUP_DATA_SIZE) {
        std::memset(event, 0, sizeof(*event));
        const sl_status_t status =
            sl_si91x_command_to_read_common_flash(offset, CRYPTO_BACKUP_DATA_SIZE, event->data);
        if (status != SL_STATUS_OK) {
            QORO_LOG_E(TAG, "Failed to read from NWP flash: 0x%08lx",
                       static_cast<unsigned long>(status));
            read_failed = true;
            break;
        }
        mask_past(event->data, offset, main_end, user_start);
        mask_past(event->data, offset, user_end, CRYPTO_BACKUP_AREA_SIZE);
        event->cmd = CryptoBackupCmdRead;
        // Frames carry no position; the receiver has to join them in the order they arrive.
        event->address = 0;
        event->data_size = CRYPTO_BACKUP_DATA_SIZE;
        crypto_backup_server_tx(instance, event);
        ++frames;
        QORO_LOG_T(TAG, "Transmitted %d packets, %ld  bytes", static_cast<int>(frames),
                   static_cast<long>(frames * CRYPTO_BACKUP_DATA_SIZE));
        qoro_delay_ms(kFramePauseMs);
    }
    std::memset(event->data, 0, sizeof(event->data));
    // The receiver then sees the Ask, the frames that were read and a Nack; if a header walk
    // failed, the Nack follows the Ask directly.
    if (read_failed) {
        // A short backup must never pass for a whole one.
        reply(instance, event, CryptoBackupCmdNack);
    }
}

bool write_fits(const CryptoBackupEvent* request) {
    // Subtracting avoids a wrapping sum: 0xFFFFFF00 + 512 would come out as 0x100 and look valid.
    // Address 0x4F00 leaves 0x100 bytes, so 512 is refused. The first test also keeps the size
    // within the message's data and the read-back buffer.
    return request->data_size <= CRYPTO_BACKUP_DATA_SIZE &&
           request->address <= CRYPTO_BACKUP_AREA_SIZE &&
           request->data_size <= CRYPTO_BACKUP_AREA_SIZE - request->address;
}

// A program ANDs into what is there: only a read-back shows it took.
bool flash_holds(uint32_t address, const uint8_t* data, uint32_t size) {
    // Takes a quarter of the thread's stack. The size must be at most 512, which write_fits has
    // settled before this is called.
    uint8_t check[CRYPTO_BACKUP_DATA_SIZE];
    const sl_status_t status = sl_si91x_command_to_read_common_flash(address, size, check);
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to read from NWP flash: 0x%08lx",
                   static_cast<unsigned long>(status));
        return false;
    }
    const bool same = std::memcmp(check, data, size) == 0;
    zero(check, sizeof(check));
    return same;
}

void serve_write(CryptoBackupServer* instance, CryptoBackupEvent* event,
                 const CryptoBackupEvent* request) {
    QORO_LOG_D(TAG, "Set command received");
    if (!write_fits(request)) {
        QORO_LOG_W(TAG, "Write outside the key area refused");
        reply(instance, event, CryptoBackupCmdNack);
        return;
    }
    bool written = true;
    // A write of no bytes is answered with Ask without taking the lock or touching the flash.
    if (request->data_size > 0) {
        // One lock spans the program and its read-back, so no other holder can change the bytes in
        // between. It is released before the answer is sent.
        StorageGuard guard;
        const sl_status_t status = sl_si91x_command_to_write_common_flash(
            request->address, request->data, request->data_size, kFlashProgram);
        if (status != SL_STATUS_OK) {
            QORO_LOG_E(TAG, "Failed to write to NWP flash: 0x%08lx",
                       static_cast<unsigned long>(status));
            written = false;
        } else if (!flash_holds(request->address, request->data, request->data_size)) {
            QORO_LOG_E(TAG, "Flash does not hold what was written");
            written = false;
        }
    }
    // A Nack does not promise unchanged flash: programming 0xF0 over 0x0F leaves 0x00, and the
    // read-back then reports the mismatch.
    reply(instance, event, written ? CryptoBackupCmdAsk : CryptoBackupCmdNack);
}

void serve_wipe(CryptoBackupServer* instance, CryptoBackupEvent* event) {
    QORO_LOG_D(TAG, "User Data Wipe command received");
    sl_status_t status;
    {
        // The inner block drops the lock before the answer goes out. The erase takes no data and
        // covers both partitions.
        StorageGuard guard;
        status = sl_si91x_command_to_write_common_flash(0, nullptr, CRYPTO_BACKUP_AREA_SIZE,
                                                        kFlashErase);
    }
    if (status != SL_STATUS_OK) {
        QORO_LOG_E(TAG, "Failed to wipe NWP flash: 0x%08lx", static_cast<unsigned long>(status));
        reply(instance, event, CryptoBackupCmdNack);
        return;
    }
    QORO_LOG_D(TAG, "Wiped NWP flash");
    reply(instance, event, CryptoBackupCmdAsk);
}

void serve(CryptoBackupServer* instance, CryptoBackupEvent* event,
           const CryptoBackupEvent* request) {
    QORO_LOG_D(TAG, "Cmd: %d", static_cast<int>(request->cmd));
    switch (request->cmd) {
        case CryptoBackupCmdRead:
            serve_read(instance, event);
            break;
        case CryptoBackupCmdWrite:
            serve_write(instance, event, request);
            break;
        case CryptoBackupCmdNwpInit:
            QORO_LOG_D(TAG, "NWP Init command received");
            reply(instance, event, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdNwpDeinit:
            QORO_LOG_D(TAG, "NWP Deinit command received");
            reply(instance, event, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdUserDataWipe:
            serve_wipe(instance, event);
            break;
        // No answer is sent here, so the other side hears nothing. Ask and Nack arriving as
        // requests end here as well.
        default:
            QORO_LOG_E(TAG, "Unknown command: %d", static_cast<int>(request->cmd));
            break;
    }
}

int32_t crypto_backup_server_thread_callback(void* context) {
    auto* instance = static_cast<CryptoBackupServer*>(context);
    QORO_LOG_D(TAG, "Start");
    qoro_record_open("wifi");
    qoro_check(instance->buffer != nullptr);
    // Kept apart from the request, because reply and the Read frames overwrite it. It is on the
    // heap to spare the 2048-byte stack.
    auto* event = static_cast<CryptoBackupEvent*>(calloc(1, sizeof(CryptoBackupEvent)));
    // The size must match exactly before the cast below: with 523 bytes the structure would reach
    // past the allocation.
    if (instance->buffer_size != sizeof(CryptoBackupEvent)) {
        QORO_LOG_W(TAG, "Message of %u bytes refused", static_cast<unsigned>(instance->buffer_size));
        reply(instance, event, CryptoBackupCmdNack);
    } else {
        serve(instance, event, reinterpret_cast<const CryptoBackupEvent*>(instance->buffer));
    }
    zero(event, sizeof(*event));
    free(event);
    QORO_LOG_D(TAG, "Stopping thread");
    qoro_record_close("wifi");
    return 0;
}

void crypto_backup_server_thread_state_callback(QoroThread* thread, QoroThreadState state,
                                                void*) {
    // Called for other states too; only Stopped means that the thread is done with the buffer.
    if (state != QoroThreadStateStopped) {
        return;
    }
    qoro_thread_free(thread);
    QORO_LOG_D(TAG, "Stop");
    // The request may carry key material on its way in.
    zero(server.buffer, server.buffer_size);
    free(server.buffer);
    server.buffer = nullptr;
    server.buffer_size = 0;
    // Must stay last: a waiting receive callback may store its own buffer in the server as soon as
    // the permit is free.
    qoro_check(qoro_semaphore_release(server.access_semaphore) == QoroStatusOk);
}

void crypto_backup_server_startup(CryptoBackupServer* instance) {
    QORO_LOG_T(TAG, "Starting thread");
    QoroThread* thread = qoro_thread_alloc_ex("CryptoBackup", kThreadStackSize,
                                              crypto_backup_server_thread_callback, instance);
    // Set before the start, so that even a very short request has its Stopped state seen and its
    // permit returned.
    qoro_thread_set_state_callback(thread, crypto_backup_server_thread_state_callback);
    qoro_thread_start(thread);
}

}  // namespace

extern "C" {

void crypto_backup_server_rx_callback(const void* data, size_t size, void* context) {
    qoro_check(data != nullptr);
    qoro_check(context != nullptr);
    auto* instance = static_cast<CryptoBackupServer*>(context);
    // Blocks the link's receive thread while an earlier request is running, which is how requests
    // are kept to one at a time.
    qoro_check(qoro_semaphore_acquire(instance->access_semaphore, QoroWaitForever) ==
               QoroStatusOk);
    // The copy is needed because the thread outlives this call. An empty message still gets one
    // byte, so the thread's null check holds and the size check answers with Nack.
    instance->buffer = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    std::memcpy(instance->buffer, data, size);
    instance->buffer_size = size;
    crypto_backup_server_startup(instance);
}

void crypto_backup_server_init(void) {
    QORO_LOG_I(TAG, "Server Init");
    // One permit, free at the start. It is made before the channel opens, since a message may come
    // in right after that.
    server.access_semaphore = qoro_semaphore_alloc(1, 1);
    auto* intercom = static_cast<Intercom*>(qoro_record_open("intercom"));
    server.intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCryptoBackup,
                                               crypto_backup_server_rx_callback, &server);
    qoro_record_close("intercom");
}

}  // extern "C"
