// The file a board's flash is kept in: a 4096-byte header, then the regions'
// bytes one after another in the order of the region table. One file is one
// chip: the header carries the identity made when the file was created.
// Little-endian throughout. A later format adds regions to the table (the
// processor's boot record, say) and bumps the version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr char kNwpFlashFileMagic[8] = {'Q', 'O', 'R', 'O', 'N', 'W', 'P', 'F'};
constexpr uint32_t kNwpFlashFileVersion = 1;
constexpr uint32_t kNwpFlashFileHeaderSize = 4096;
constexpr uint32_t kNwpFlashMaxRegions = 8;
constexpr uint32_t kNwpFlashSectorSize = 4096;  // the erase unit
constexpr uint32_t kNwpFlashWordSize = 4;       // the program unit

enum NwpFlashRegionId : uint32_t {
    NwpFlashRegionIdNvm3 = 1,         // the NVM3 area, read in place by the M4
    NwpFlashRegionIdCommonFlash = 2,  // the key store's part of the common flash
};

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

// The regions of this format, in file order.
struct NwpFlashRegion {
    NwpFlashRegionId id;
    uint32_t base;
    uint32_t size;
};
const std::vector<NwpFlashRegion>& nwp_flash_regions();

uint32_t nwp_flash_crc32(const void* data, size_t size);

// A header for a new file with `identity`.
NwpFlashFileHeader nwp_flash_file_header_new(const NwpFlashIdentity& identity);
// Empty when `header` (read from a file of `file_size` bytes) is one of
// this format, else what is wrong with it.
std::string nwp_flash_file_header_problem(const NwpFlashFileHeader& header, uint64_t file_size);
uint64_t nwp_flash_file_size();
