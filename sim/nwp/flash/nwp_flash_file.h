// The file a board's flash is kept in: a 4096-byte header, then the regions'
// bytes one after another in the order of the region table. One file is one
// chip: the header carries the identity made when the file was created.
// Little-endian throughout. A later format adds regions to the table and
// bumps the version; a file of an earlier version still opens, holding only
// its own regions (the rest live in memory, at their defaults).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr char kNwpFlashFileMagic[8] = {'Q', 'O', 'R', 'O', 'N', 'W', 'P', 'F'};
constexpr uint32_t kNwpFlashFileVersion = 2;
constexpr uint32_t kNwpFlashFileOldestVersion = 1;  // without the boot record
constexpr uint32_t kNwpFlashFileHeaderSize = 4096;
constexpr uint32_t kNwpFlashMaxRegions = 8;
constexpr uint32_t kNwpFlashSectorSize = 4096;  // the erase unit
constexpr uint32_t kNwpFlashWordSize = 4;       // the program unit

enum NwpFlashRegionId : uint32_t {
    NwpFlashRegionIdNvm3 = 1,         // the NVM3 area, read in place by the M4
    NwpFlashRegionIdCommonFlash = 2,  // the key store's part of the common flash
    NwpFlashRegionIdBootRecord = 3,   // the processor's boot record, from version 2
};

// The boot record: read in place by the application core, never written by
// the firmware; its sector holds the record and then erased bytes.
constexpr uint32_t kNwpFlashBootRecordBase = 0x081F0000;
constexpr uint32_t kNwpFlashBootRecordSize = 496;

#pragma pack(push, 1)
struct NwpFlashRegionEntry {
    uint32_t id;           // NwpFlashRegionId
    uint32_t base;         // first flash address
    uint32_t size;         // bytes, whole sectors
    uint32_t file_offset;  // where its bytes start in the file
};
static_assert(sizeof(NwpFlashRegionEntry) == 16);

struct NwpFlashIdentity {
    uint8_t wrapping_secret[32];  // the processor's key-wrapping secret
    uint8_t wifi_station_mac[6];
    uint8_t wifi_ap_mac[6];
    uint8_t ble_public_address[6];
    uint8_t reserved[14];
};
static_assert(sizeof(NwpFlashIdentity) == 64);

struct NwpFlashFileHeader {
    char magic[8];
    uint32_t version;
    uint32_t header_size;
    uint32_t region_count;
    uint32_t reserved;
    NwpFlashRegionEntry regions[kNwpFlashMaxRegions];
    NwpFlashIdentity identity;
    uint32_t check;  // CRC-32 of every byte before it
};
static_assert(sizeof(NwpFlashFileHeader) == 24 + 16 * 8 + 64 + 4);
#pragma pack(pop)

// The regions of this format, in file order; an earlier version's are the
// first ones of these.
struct NwpFlashRegion {
    NwpFlashRegionId id;
    uint32_t base;
    uint32_t size;
    uint32_t since_version;
};
const std::vector<NwpFlashRegion>& nwp_flash_regions();
// How many of nwp_flash_regions() a file of `version` holds.
size_t nwp_flash_region_count(uint32_t version);

// The board's default boot record: every security feature off, variant 0x01.
std::vector<uint8_t> nwp_flash_boot_record_default();

uint32_t nwp_flash_crc32(const void* data, size_t size);

// A header for a new file with `identity` (of `version`, by default this one).
NwpFlashFileHeader nwp_flash_file_header_new(const NwpFlashIdentity& identity,
                                             uint32_t version = kNwpFlashFileVersion);
// Empty when `header` (read from a file of `file_size` bytes) is one of
// this format, else what is wrong with it.
std::string nwp_flash_file_header_problem(const NwpFlashFileHeader& header, uint64_t file_size);
uint64_t nwp_flash_file_size(uint32_t version = kNwpFlashFileVersion);
