/*
 * Implements a command-line tool over the key store: the first word picks a subcommand, and the
 * rest of the string is read as numbers, strictly from left to right. A subcommand checks its
 * arguments first, then calls the crypto and storage layer, and reports through show_status, usage
 * or ret, which print the RET line. Keys obtained on the way belong to the subcommand, which gives
 * them back with free_key. What may be printed is decided by is_secret, which crypto_read asks
 * directly and crypto_dump asks through mark_hidden. No state is kept here between two commands.
 */
#include "crypto_command.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_crypto.h"
#include "qoro_hal_crypto_storage.h"
#include "sl_si91x_crypto.h"
#include "toolbox/strint.h"

namespace {

// Has to stay a multiple of kDumpBlock, because crypto_dump reads whole blocks and the last one
// would otherwise run past the buffer: 0x5000 is 20480 bytes, exactly 20 blocks of 1024.
constexpr uint32_t kKeyAreaSize = 0x5000;
constexpr uint32_t kDumpBlock = 1024;
constexpr uint32_t kBytesPerLine = 32;
constexpr uint32_t kHeaderSize = sizeof(QoroHalCryptoKeySlotHeader);
// Byte position of the CRC, counted from the start of a stored header. mark_hidden covers four
// bytes from here, so a change to the layout of QoroHalCryptoKeySlotHeader has to be followed
// here, or dump would hide the wrong bytes.
constexpr uint32_t kCrcOffset = 24;
constexpr char kDefaultSubject[] = "CN=Default Subject, O=Default Org, C=Default Country";

// Indexed by the partition number as typed, after read_partition has checked its range.
const char* const partition_names[QoroHalCryptoPartitionMax] = {"partition_main",
                                                                "partition_user"};

// Indexed by the numeric key type, so the order must follow the enum: type 10 gives
// QoroHalCryptoKeyTypeEcdsaPub256. A place left without a name would be a null pointer.
const char* const type_names[QoroHalCryptoKeyTypeMax] = {
    "QoroHalCryptoKeyTypeAes128",          "QoroHalCryptoKeyTypeAes192",
    "QoroHalCryptoKeyTypeAes256",          "QoroHalCryptoKeyTypeHmacSha1",
    "QoroHalCryptoKeyTypeHmacSha256",      "QoroHalCryptoKeyTypeHmacSha384",
    "QoroHalCryptoKeyTypeHmacSha512",      "QoroHalCryptoKeyTypeEcdsaPriv224",
    "QoroHalCryptoKeyTypeEcdsaPriv256",    "QoroHalCryptoKeyTypeEcdsaPub224",
    "QoroHalCryptoKeyTypeEcdsaPub256",     "QoroHalCryptoKeyTypeCsrDerEcdsa256",
    "QoroHalCryptoKeyTypeCrtDerEcdsa256",  "QoroHalCryptoKeyTypeMatterAttestation",
    "QoroHalCryptoKeyTypeMatterSetup",     "QoroHalCryptoKeyTypeMatterDeviceInfo",
};

const char kUsagePartition[] = "<partition> 0-partition_main, 1-partition_user\r\n";
const char kUsageWrite[] = "<partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in byte>\r\n";
const char kUsageRead[] = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
// Shown when gen comes with no arguments at all; kUsageGen is shown when one of its numbers after
// the partition cannot be read.
const char kUsageGenFlags[] =
    "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
const char kUsageGen[] =
    "<partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash.\r\n";
const char kUsageGenCsr[] =
    "<partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
const char kUsageList[] = "<partition> List keys from NWP flash.\r\n";
const char kUsageProtect[] = "<readonly: 0 or 1>\r\n";

// The printed number works like an exit code: 0 for success, 1 for failure.
void ret(bool ok) {
    printf("RET: %d\r\n", ok ? 0 : 1);
}

// puts adds the line feed itself, so callers end their text with a carriage return alone to get
// the full "\r\n".
void line(const char* text) {
    puts(text);
}

// Ends a subcommand as failed: it prints RET: 1 itself, so a caller returns afterwards without
// calling ret.
void usage(const char* command, const char* text) {
    cli_print_usage(command, text, nullptr);
    ret(false);
}

// The range check keeps a type from a stored record, which may be any number, from indexing past
// the table.
const char* crypto_command_show_type(uint32_t type) {
    return type < QoroHalCryptoKeyTypeMax ? type_names[type] : "Unknown type";
}

// Statuses without a case of their own, such as QoroHalCryptoStatusUnavailable, come out as
// "Unknown error".
void print_status(QoroHalCryptoStatus status) {
    const char* text = "Unknown error";
    switch (status) {
        case QoroHalCryptoStatusOk: text = "Success"; break;
        case QoroHalCryptoStatusFail: text = "Fail"; break;
        case QoroHalCryptoStatusFailWrite: text = "Write error"; break;
        case QoroHalCryptoStatusStorageFull: text = "Storage full"; break;
        case QoroHalCryptoStatusDuplicate: text = "Duplicate key"; break;
        case QoroHalCryptoStatusNotFound: text = "Key not found"; break;
        case QoroHalCryptoStatusErrorCrc: text = "CRC error"; break;
        case QoroHalCryptoStatusErrorAccess: text = "Access denied"; break;
        default: break;
    }
    printf("%s\r\n", text);
}

// The three numbers that name a key in the output. They print as decimal, decimal and hex, so
// partition 0, type 10, id 0x1A reads "0:10:1A".
struct SlotRef {
    uint32_t partition;
    uint32_t type;
    uint32_t id;
};

// Prints the outcome together with its RET line, on success and on failure alike. A command that
// stores two keys and reports both this way therefore prints two RET lines.
void show_status(QoroHalCryptoStatus status, const SlotRef& slot, const char* operation) {
    if (status == QoroHalCryptoStatusOk) {
        printf("Key %d:%d:%lX %s SUCCESS\r\nRET: 0\r\n", static_cast<int>(slot.partition),
               static_cast<int>(slot.type), static_cast<unsigned long>(slot.id), operation);
        return;
    }
    printf("Key %d:%d:%lX %s ERROR: ", static_cast<int>(slot.partition), static_cast<int>(slot.type),
           static_cast<unsigned long>(slot.id), operation);
    print_status(status);
    ret(false);
}

// Raw keys, private keys, the attestation key and the setup data: their
// bytes and their CRC (which gives a short secret away) never show.
bool is_secret(uint32_t type, uint32_t flags, uint32_t id) {
    // Tested before the type, so a wrapped key counts as showable whatever its type is.
    if ((flags & QoroHalCryptoKeyFlagWrap) != 0) {
        return false;
    }
    // The first comparison leans on the enum order: types 0 to 8 are the AES, HMAC and ECDSA
    // private keys, and public keys start at 9. A new type inserted below EcdsaPriv256 becomes
    // secret by itself; one added after it has to be named here. Attestation records are secret
    // under id 0 only.
    return type <= QoroHalCryptoKeyTypeEcdsaPriv256 ||
           (type == QoroHalCryptoKeyTypeMatterAttestation && id == 0) ||
           type == QoroHalCryptoKeyTypeMatterSetup;
}

// ---- the argument reader: numbers one after another, strictly

struct Args {
    // The next unread character. It points into the caller's string, which must stay alive and
    // unchanged while the reader is in use.
    const char* at;
    // Once false it stays false, so a row of reads needs a single check at its end.
    bool ok;
};

// Reads one number and moves the cursor behind it. After a failure it returns 0 without parsing,
// so in "0 x 1" the x clears ok and the 1 is not read. A returned 0 means something only while ok
// is true.
uint32_t next_number(Args& args, uint8_t base) {
    if (!args.ok) {
        return 0;
    }
    uint32_t value = 0;
    char* end = nullptr;
    if (strint_to_uint32(args.at, &end, &value, base) != StrintParseNoError) {
        args.ok = false;
        return 0;
    }
    args.at = end;
    return value;
}

bool has_argument(const QoroString* args) {
    return !qoro_string_empty(args);
}

// Stores the number before judging it, so the caller may use *partition only when this returns
// true. An unreadable number and one out of range, such as 2, are both refused.
bool read_partition(Args& args, uint32_t* partition) {
    *partition = next_number(args, 10);
    return args.ok && *partition < QoroHalCryptoPartitionMax;
}

// The rest after the numbers read, trimmed.
QoroString* rest_of(const Args& args) {
    // Makes a new string, which the caller has to free. Inner spaces stay, so a subject such as
    // "CN=a, O=b" arrives in one piece.
    QoroString* rest = qoro_string_alloc_set_str(args.at);
    qoro_string_trim(rest, " \r\n\t");
    return rest;
}

// Accepts null, which lets crypto_gen_csr release all its keys at one place even when an early
// step failed.
void free_key(QoroHalCryptoKey* key) {
    if (key != nullptr) {
        qoro_hal_crypto_key_free(key);
    }
}

// The address is a label only and does not move the read position. hidden may be null; otherwise
// it runs parallel to bytes, and a nonzero entry prints "--" in place of the value. With 65 bytes
// from address 0 the lines start at 00000000, 00000020 and 00000040, the last holding a single
// byte.
void print_bytes(const uint8_t* bytes, uint32_t length, uint32_t first_address,
                 const uint8_t* hidden) {
    for (uint32_t at = 0; at < length; at += kBytesPerLine) {
        printf("%08lx: ", static_cast<unsigned long>(first_address + at));
        for (uint32_t i = at; i < at + kBytesPerLine && i < length; ++i) {
            if (hidden != nullptr && hidden[i]) {
                printf("-- ");
            } else {
                printf("%02x ", bytes[i]);
            }
        }
        line("\r");
    }
}

// ---- subcommands

void crypto_command_print_usage() {
    // Unlike usage, this prints no RET line.
    line("Usage:\r");
    line("crypto <cmd> <args>\r");
    line("Cmd list:\r");
    line("\tcrypto protect <readonly: 0 or 1> Set or clear crypto storage read-only mode.\r");
    line("\tcrypto wipe <partition> Clear crypto storage.\r");
    line("\tcrypto dump Dump crypto storage.\r");
    line("\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r");
    line("\tcrypto write <partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in Byte> "
         "Write key to NWP flash\r");
    line("\tcrypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP "
         "flash\r");
    line("\tcrypto gen_csr <partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate "
         "CSR from NWP flash\r");
    line("\tcrypto list <partition> List keys from NWP flash\r");
    line("\t\t<partition> 0-partition_main, 1-partition_user.\r");
}

// With no argument this only reports the mode; with one it sets the mode first and then reports
// it.
void crypto_protect(QoroString* args) {
    if (has_argument(args)) {
        Args reader{qoro_string_get_cstr(args), true};
        const uint32_t readonly = next_number(reader, 10);
        // The number is used as a yes or no below, so anything above 1 is refused instead of being
        // taken as read-only.
        if (!reader.ok || readonly > 1) {
            usage("crypto protect", kUsageProtect);
            return;
        }
        const QoroHalCryptoStatus status = qoro_hal_crypto_storage_set_access_mode(
            readonly ? QoroHalCryptoStorageAccessModeReadOnly
                     : QoroHalCryptoStorageAccessModeReadWrite);
        if (status != QoroHalCryptoStatusOk) {
            printf("Cannot set write protect flag: ");
            print_status(status);
            ret(false);
            return;
        }
    }
    printf("Storage access mode is: ");
    // Asks the storage again instead of echoing the argument, so the line shows the mode actually
    // in force.
    line(qoro_hal_crypto_storage_get_access_mode() == QoroHalCryptoStorageAccessModeReadOnly
             ? "read-only\r"
             : "read-write\r");
    ret(true);
}

void crypto_wipe(QoroString* args) {
    Args reader{qoro_string_get_cstr(args), true};
    uint32_t partition = 0;
    // Both checks come before the wipe: partition starts as 0, and without them a missing argument
    // could pass for partition_main. They also keep the lookups in partition_names in range.
    if (!has_argument(args) || !read_partition(reader, &partition)) {
        usage("crypto wipe", kUsagePartition);
        return;
    }
    const QoroHalCryptoStatus status =
        qoro_hal_crypto_storage_wipe(static_cast<QoroHalCryptoPartition>(partition));
    if (status == QoroHalCryptoStatusOk) {
        printf("Wipe NWP flash %s\r\n", partition_names[partition]);
        ret(true);
        return;
    }
    printf("Error: Failed to wipe NWP flash %s: ", partition_names[partition]);
    print_status(status);
    ret(false);
}

// Marks what dump must not show of one partition: the data and CRC of
// secret records, and every byte past the end of its chain of headers.
void mark_hidden(QoroHalCryptoPartition partition, const uint8_t* area, uint8_t* hidden) {
    // The partition bounds serve as offsets into area and hidden, so both buffers must begin at
    // flash offset 0.
    const uint32_t start = qoro_hal_crypto_storage_partition_start(partition);
    const uint32_t end = qoro_hal_crypto_storage_partition_end(partition);
    uint32_t at = start;
    while (at + kHeaderSize <= end) {
        QoroHalCryptoKeySlotHeader header;
        // Copied out because a record may start at any byte, while the header struct has its own
        // alignment needs.
        memcpy(&header, area + at, kHeaderSize);
        // Stops at the first place that does not hold a plausible record. The size is limited
        // before it enters the sum, so a wild value cannot carry the end check round to a small
        // number.
        if (header.magic_number != QORO_HAL_CRYPTO_STORAGE_MAGIC ||
            header.size > QORO_HAL_CRYPTO_KEY_DATA_SIZE || at + kHeaderSize + header.size > end) {
            break;
        }
        if (is_secret(header.type, header.flags, header.id)) {
            memset(hidden + at + kCrcOffset, 1, 4);
            memset(hidden + at + kHeaderSize, 1, header.size);
        }
        // The next header follows directly after the data: a record with 16 data bytes moves the
        // walk on by kHeaderSize + 16. The step is never zero, so the loop ends.
        at += kHeaderSize + header.size;
    }
    // Past the chain nothing is known to be public: what is not erased stays hidden.
    for (; at <= end; ++at) {
        // An erased byte reads 0xFF and is shown as ff; any other value is marked and prints as
        // "--".
        hidden[at] = area[at] != 0xFF;
    }
}

void crypto_dump() {
    auto* area = static_cast<uint8_t*>(malloc(kKeyAreaSize));
    // Zeroed at the start, which means "show"; mark_hidden then sets entries for what must not
    // appear.
    auto* hidden = static_cast<uint8_t*>(calloc(1, kKeyAreaSize));
    if (area == nullptr || hidden == nullptr) {
        // One of the two may have been allocated although the other failed; free accepts null, so
        // both can be passed.
        free(area);
        free(hidden);
        line("Error: out of memory\r");
        ret(false);
        return;
    }
    // All of it first: what is secret is known only from the headers.
    for (uint32_t block = 0; block < kKeyAreaSize; block += kDumpBlock) {
        const sl_status_t status =
            sl_si91x_command_to_read_common_flash(block, kDumpBlock, area + block);
        // One failed block ends the command before anything has been printed from the buffer,
        // since the marks need the whole area.
        if (status != SL_STATUS_OK) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n",
                   static_cast<unsigned long>(status));
            ret(false);
            memset(area, 0, kKeyAreaSize);
            free(area);
            free(hidden);
            return;
        }
    }
    mark_hidden(QoroHalCryptoPartitionMain, area, hidden);
    mark_hidden(QoroHalCryptoPartitionUser, area, hidden);
    // The same offset is used for area, hidden and the printed address, which keeps marks and
    // bytes in step.
    for (uint32_t block = 0; block < kKeyAreaSize; block += kDumpBlock) {
        printf("Read data from NWP flash address:: 0x%08lx\r\n", static_cast<unsigned long>(block));
        print_bytes(area + block, kDumpBlock, block, hidden + block);
    }
    ret(true);
    memset(area, 0, kKeyAreaSize);
    free(area);
    free(hidden);
}

void crypto_read(QoroString* args) {
    if (!has_argument(args)) {
        usage("crypto read", kUsageRead);
        return;
    }
    Args reader{qoro_string_get_cstr(args), true};
    uint32_t partition = 0;
    if (!read_partition(reader, &partition)) {
        usage("crypto read", kUsagePartition);
        return;
    }
    // Types are typed in decimal and ids in hex: "0 10 1a" asks for partition 0, type 10, id 0x1A.
    const uint32_t type = next_number(reader, 10);
    const uint32_t id = next_number(reader, 16);
    if (!reader.ok || type >= QoroHalCryptoKeyTypeMax) {
        usage("crypto read", kUsageRead);
        return;
    }
    // Filled with the wanted address before the call; after a successful read the header fields
    // printed below are taken from here.
    QoroHalCryptoKeySlot slot = {};
    slot.address.partition = static_cast<QoroHalCryptoPartition>(partition);
    slot.header.type = type;
    slot.header.id = id;
    QoroHalCryptoKey* key = nullptr;
    const QoroHalCryptoStatus status = qoro_hal_crypto_storage_read_ex(
        &key, &slot, static_cast<QoroHalCryptoPartition>(partition),
        static_cast<QoroHalCryptoKeyType>(type), id);
    if (status == QoroHalCryptoStatusOk) {
        const QoroHalCryptoKeySlotHeader& h = slot.header;
        // Judged by the flags of the header after the read, not by anything typed, because only
        // the stored record tells whether the key is wrapped.
        const bool secret = is_secret(h.type, h.flags, h.id);
        printf("partition: %d\r\n", static_cast<int>(slot.address.partition));
        printf("magic_number: 0x%08lx\r\n", static_cast<unsigned long>(h.magic_number));
        printf("key_reserved: 0x%04X\r\n", static_cast<unsigned>(h.reserved));
        printf("key_size: %d\r\n", static_cast<int>(h.size));
        printf("key_type: %ld\r\n", static_cast<long>(key->type));
        printf("key_type_name: %s\r\n", crypto_command_show_type(key->type));
        printf("key_flags: 0x%08lX\r\n", static_cast<unsigned long>(key->flags));
        printf("key_id: 0x%08lX\r\n", static_cast<unsigned long>(h.id));
        printf("key_reserved1: 0x%08lX\r\n", static_cast<unsigned long>(h.reserved1));
        if (secret) {
            line("key_crc32: hidden\r");
        } else {
            printf("key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(h.crc32));
        }
        line("key_data:\r");
        if (secret) {
            // The length is still given, so a maintainer can see that the record is there and how
            // large it is.
            printf("<%d secret bytes not shown>\r\n", static_cast<int>(key->length));
        } else {
            // Starts at 0, so the addresses count from the start of the key and not from its place
            // in flash.
            print_bytes(key->data, key->length, 0, nullptr);
        }
        line("\r");
        free_key(key);
    }
    // Names the key by the numbers typed, so the line is complete on failure too, when there is no
    // key to ask.
    show_status(status, {partition, type, id}, "read");
}

void crypto_write(QoroString* args) {
    Args reader{qoro_string_get_cstr(args), true};
    uint32_t partition = 0;
    if (!has_argument(args) || !read_partition(reader, &partition)) {
        usage("crypto write", kUsageWrite);
        return;
    }
    const uint32_t type = next_number(reader, 10);
    const uint32_t id = next_number(reader, 16);
    const uint32_t wrap = next_number(reader, 16);
    const uint32_t size = next_number(reader, 10);
    // Checked apart from the other arguments to give a message of its own, and only when all
    // numbers were readable. Past this point size is between 1 and QORO_HAL_CRYPTO_KEY_DATA_SIZE,
    // which bounds the allocation below.
    if (reader.ok && (size == 0 || size > QORO_HAL_CRYPTO_KEY_DATA_SIZE)) {
        line("Invalid data length\r");
        usage("crypto write", kUsageWrite);
        return;
    }
    // A type the key layer does not know would be its fatal check.
    if (!reader.ok || type >= QoroHalCryptoKeyTypeMax) {
        usage("crypto write", kUsageWrite);
        return;
    }
    QoroString* rest = rest_of(reader);
    auto* bytes = static_cast<uint8_t*>(calloc(1, size));
    // The hex text has to supply size bytes: with size 16 that is 32 digits, and 31 are refused.
    const bool parsed = bytes != nullptr && args_read_hex_bytes(rest, bytes, size);
    qoro_string_reset(rest);
    qoro_string_free(rest);
    if (!parsed) {
        if (bytes != nullptr) {
            memset(bytes, 0, size);
            free(bytes);
        }
        usage("crypto write", kUsageWrite);
        return;
    }
    QoroHalCryptoKey* key = nullptr;
    // Here the length is checked against the type, which the general limit above cannot do: 15
    // bytes pass that limit but are refused for type 0.
    const QoroHalCryptoStatus made = qoro_hal_crypto_key_init_raw(
        &key, static_cast<QoroHalCryptoKeyType>(type), bytes, size);
    memset(bytes, 0, size);
    free(bytes);
    if (made != QoroHalCryptoStatusOk) {
        line("Invalid data length for selected key type\r");
        usage("crypto write", kUsageWrite);
        return;
    }
    // Any nonzero number asks for wrapping.
    if (wrap != 0) {
        line("Wrapping the key\r");
        QoroHalCryptoKey* wrapped = nullptr;
        const QoroHalCryptoStatus status = qoro_hal_crypto_wrap_key(key, &wrapped);
        if (status != QoroHalCryptoStatusOk) {
            if (status == QoroHalCryptoStatusUnavailable) {
                line("Key wrapping is unavailable on this device\r");
            } else {
                printf("Wrapping failed: %d\r\n", static_cast<int>(status));
            }
            // The command stops here without storing the raw key: whoever asked for wrapping does
            // not get an unwrapped record instead.
            free_key(key);
            usage("crypto write", kUsageWrite);
            return;
        }
        free_key(key);
        // From here key is the one to store and free, wrapped or not, so the rest needs no second
        // path.
        key = wrapped;
    }
    const QoroHalCryptoStatus status = qoro_hal_crypto_storage_write_ex(
        key, static_cast<QoroHalCryptoPartition>(partition), id, nullptr);
    show_status(status, {partition, type, id}, "write");
    free_key(key);
    // show_status has already printed RET: 1; usage adds its text and a second RET: 1 after it.
    if (status != QoroHalCryptoStatusOk) {
        usage("crypto write", kUsageWrite);
    }
}

// Writes the key and reports it under its own type, not the type typed in the command: "gen 0 8 5
// 0" reports the public key as 0:10:5. It prints the RET line for both outcomes, so callers must
// not add one. The key stays with the caller.
QoroHalCryptoStatus store(const QoroHalCryptoKey* key, uint32_t partition, uint32_t id,
                          const char* operation) {
    const QoroHalCryptoStatus status = qoro_hal_crypto_storage_write_ex(
        key, static_cast<QoroHalCryptoPartition>(partition), id, nullptr);
    show_status(status, {partition, key->type, id}, operation);
    return status;
}

void crypto_gen(QoroString* args) {
    if (!has_argument(args)) {
        usage("crypto gen", kUsageGenFlags);
        return;
    }
    Args reader{qoro_string_get_cstr(args), true};
    uint32_t partition = 0;
    if (!read_partition(reader, &partition)) {
        usage("crypto gen", kUsagePartition);
        return;
    }
    const uint32_t type = next_number(reader, 10);
    const uint32_t id = next_number(reader, 16);
    const uint32_t wrap = next_number(reader, 16);
    if (!reader.ok) {
        usage("crypto gen", kUsageGen);
        return;
    }
    QoroHalCryptoKey* key = nullptr;
    // The range is checked before the cast, and a number too large gets the same status as a type
    // the generator refuses. Types 12 and 16 thus end in the same message.
    QoroHalCryptoStatus status = type >= QoroHalCryptoKeyTypeMax
                                     ? QoroHalCryptoStatusInvalidParameter
                                     : qoro_hal_crypto_gen_random_key(
                                           &key, static_cast<QoroHalCryptoKeyType>(type));
    if (status == QoroHalCryptoStatusInvalidParameter) {
        printf("Error: Unsupported key type: %ld\r\n", static_cast<long>(type));
        ret(false);
        return;
    }
    if (status != QoroHalCryptoStatusOk) {
        printf("Error: Failed to generate random buffer:: %d\r\n", static_cast<int>(status));
        ret(false);
        return;
    }
    if (type == QoroHalCryptoKeyTypeEcdsaPriv224 || type == QoroHalCryptoKeyTypeEcdsaPriv256) {
        QoroHalCryptoKey* point = nullptr;
        // Derived before anything is stored, so a failure here leaves the key store as it was.
        if (qoro_hal_crypto_gen_asymmetric_pub_key(key, &point) != QoroHalCryptoStatusOk) {
            // A private key whose public key nobody can have is of no use.
            line("Error: Failed to generate public key\r");
            free_key(key);
            ret(false);
            return;
        }
        if (store(point, partition, id, "write") != QoroHalCryptoStatusOk) {
            line("Error: Failed to write public key\r");
        } else {
            line("Generated public key successfully\r");
        }
        free_key(point);
    }
    // Comes after the public key step, which works on the raw key; wrapping then replaces key.
    if (wrap != 0) {
        QoroHalCryptoKey* wrapped = nullptr;
        status = qoro_hal_crypto_wrap_key(key, &wrapped);
        if (status != QoroHalCryptoStatusOk) {
            line(status == QoroHalCryptoStatusUnavailable ? "Error: Key wrapping is unsupported\r"
                                                          : "Error: Key wrapping failed\r");
            free_key(key);
            ret(false);
            return;
        }
        free_key(key);
        key = wrapped;
    }
    // Not done through store, because the "Generated" line has to come before the status line.
    status = qoro_hal_crypto_storage_write_ex(key, static_cast<QoroHalCryptoPartition>(partition),
                                              id, nullptr);
    line(status == QoroHalCryptoStatusOk ? "Generated private key successfully\r"
                                         : "Error: Failed to write private key\r");
    show_status(status, {partition, type, id}, "write");
    free_key(key);
}

void crypto_gen_csr(QoroString* args) {
    if (!has_argument(args)) {
        usage("crypto gen_csr", kUsageGenCsr);
        return;
    }
    Args reader{qoro_string_get_cstr(args), true};
    uint32_t partition = 0;
    if (!read_partition(reader, &partition)) {
        usage("crypto gen_csr", kUsagePartition);
        return;
    }
    const uint32_t id = next_number(reader, 16);
    // The value is dropped, but it must be a readable hex number, and reading it moves the cursor
    // to the subject.
    next_number(reader, 16);  // reserved
    if (!reader.ok) {
        usage("crypto gen_csr", kUsageGenCsr);
        return;
    }
    QoroString* subject = rest_of(reader);
    if (qoro_string_empty(subject)) {
        line("Warning: Subject name is required for CSR generation\r");
        qoro_string_set_str(subject, kDefaultSubject);
        printf("Using default subject name: %s\r\n", kDefaultSubject);
    }
    // All start as null, so the common cleanup at the end works whichever step fails.
    QoroHalCryptoKey* key = nullptr;
    QoroHalCryptoKey* point = nullptr;
    QoroHalCryptoKey* csr = nullptr;
    // Each branch below runs only if the steps before it succeeded, and all of them fall through
    // to the cleanup. The key type is fixed to ECDSA 256; the command takes none.
    QoroHalCryptoStatus status = qoro_hal_crypto_gen_random_key(&key, QoroHalCryptoKeyTypeEcdsaPriv256);
    if (status != QoroHalCryptoStatusOk) {
        printf("Error: Failed to generate random key: %d\r\n", static_cast<int>(status));
        ret(false);
    } else if (qoro_hal_crypto_gen_asymmetric_pub_key(key, &point) != QoroHalCryptoStatusOk) {
        line("Error: Failed to generate public key\r");
        ret(false);
    } else if (store(point, partition, id, "write pub key") != QoroHalCryptoStatusOk) {
        // No ret here, since store has already printed RET: 1.
        line("Error: Failed to save public key\r");
    } else if (line("Generated public key successfully\r"),
               qoro_hal_crypto_gen_csr_der_ecdsa256(key, &csr, qoro_string_get_cstr(subject)) !=
                   QoroHalCryptoStatusOk) {
        // In the condition above, the comma operator prints the public key line first and then
        // tests only the result of the CSR call.
        line("Error: Failed to generate CSR\r");
        ret(false);
    } else if (store(csr, partition, id, "write CSR") == QoroHalCryptoStatusOk) {
        line("Generated CSR successfully\r");
        QoroHalCryptoKey* wrapped = nullptr;
        status = qoro_hal_crypto_wrap_key(key, &wrapped);
        // Stays null when wrapping failed for a reason other than being unavailable; then no
        // private key is written, while the public key and the CSR stay in the store.
        const QoroHalCryptoKey* to_store = nullptr;
        if (status == QoroHalCryptoStatusOk) {
            to_store = wrapped;
        } else if (status == QoroHalCryptoStatusUnavailable) {
            // Only a processor that cannot wrap keeps the raw key.
            line("Key wrapping is unsupported\r");
            to_store = key;
        } else {
            printf("Error wrapping key: %d\r\n", static_cast<int>(status));
            ret(false);
        }
        if (to_store != nullptr) {
            status = qoro_hal_crypto_storage_write_ex(
                to_store, static_cast<QoroHalCryptoPartition>(partition), id, nullptr);
            if (status == QoroHalCryptoStatusOk) {
                line("Generated private key successfully\r");
            }
            show_status(status, {partition, to_store->type, id}, "write private key");
        }
        // Frees wrapped and not to_store, because to_store may be the same object as key, which is
        // freed below.
        free_key(wrapped);
    }
    free_key(csr);
    free_key(point);
    free_key(key);
    qoro_string_free(subject);
}

void crypto_list(QoroString* args) {
    if (!has_argument(args)) {
        usage("crypto list", kUsageList);
        return;
    }
    Args reader{qoro_string_get_cstr(args), true};
    uint32_t partition = 0;
    if (!read_partition(reader, &partition)) {
        usage("crypto list", kUsagePartition);
        return;
    }
    line("\t<part>\t<type>\t<id>\r");
    QoroHalCryptoKeyIter iter =
        qoro_hal_crypto_key_iter_init(static_cast<QoroHalCryptoPartition>(partition));
    for (;;) {
        QoroHalCryptoKey* key = nullptr;
        // Fresh for each turn and zeroed, so the error line below never shows numbers left from
        // the previous key.
        QoroHalCryptoKeySlot slot = {};
        const QoroHalCryptoStatus status = qoro_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
        // Both statuses mean that the walk has come to its end, so the list is complete and counts
        // as a success. An empty partition gives the heading and RET: 0.
        if (status == QoroHalCryptoStatusNotFound || status == QoroHalCryptoStatusStorageFull) {
            ret(true);
            return;
        }
        // Any other status ends the list early with RET: 1; the keys printed before it remain on
        // the screen.
        if (status != QoroHalCryptoStatusOk) {
            show_status(status, {partition, slot.header.type, slot.header.id}, "read");
            return;
        }
        printf("key:\t%d\t%d\t0x%08lX\r\n", static_cast<int>(partition),
               static_cast<int>(slot.header.type), static_cast<unsigned long>(slot.header.id));
        // The iterator hands out a key on each turn although only the slot is printed, so it must
        // be freed before the next one.
        free_key(key);
    }
}

}  // namespace

extern "C" void crypto_command(PipeSide*, QoroString* args, void*) {
    // Held open for the whole command. Subcommands leave by returning to this function, so the
    // close at the end is reached; an early return added here would skip it.
    qoro_record_open("wifi");
    QoroString* command = qoro_string_alloc();
    // Takes the first word off args, which leaves the subcommand only its own arguments: "read 0
    // 10 1a" becomes "read" and "0 10 1a".
    if (!args_read_string_and_trim(args, command)) {
        crypto_command_print_usage();
    } else if (qoro_string_cmp_str(command, "dump") == 0) {
        crypto_dump();
    } else if (qoro_string_cmp_str(command, "wipe") == 0) {
        crypto_wipe(args);
    } else if (qoro_string_cmp_str(command, "write") == 0) {
        crypto_write(args);
    } else if (qoro_string_cmp_str(command, "read") == 0) {
        crypto_read(args);
    } else if (qoro_string_cmp_str(command, "gen") == 0) {
        crypto_gen(args);
    } else if (qoro_string_cmp_str(command, "gen_csr") == 0) {
        crypto_gen_csr(args);
    } else if (qoro_string_cmp_str(command, "list") == 0) {
        crypto_list(args);
    } else if (qoro_string_cmp_str(command, "protect") == 0) {
        crypto_protect(args);
    } else {
        // An unknown word is answered like an empty line: the general usage, without a RET line.
        crypto_command_print_usage();
    }
    qoro_string_free(command);
    qoro_record_close("wifi");
}
