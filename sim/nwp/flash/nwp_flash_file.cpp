/*
 * Lays out the file a flash is kept in and checks a header against that layout. One static region
 * table drives it all: the region count of a version, the file size and the header's own table
 * with its offsets come from it. The check builds the header a valid file would carry, with the
 * same function that makes new ones, and compares the two. Nothing here opens a file; callers pass
 * in headers and sizes.
 */
#include "nwp_flash_file.h"

#include <array>
#include <cstring>

#include "nvm3_default_config.h"

const std::vector<NwpFlashRegion>& nwp_flash_regions() {
    // Order is file order, and since_version must not fall along the list: an earlier version
    // takes the first entries, so a new region goes at the end.
    static const std::vector<NwpFlashRegion> regions = {
        {NwpFlashRegionIdNvm3, NVM3_DEFAULT_NVM_BASE, NVM3_DEFAULT_NVM_SIZE, 1},
        {NwpFlashRegionIdCommonFlash, 0x0000, 0x5000, 1},
        {NwpFlashRegionIdBootRecord, kNwpFlashBootRecordBase, kNwpFlashSectorSize, 2},
    };
    return regions;
}

size_t nwp_flash_region_count(uint32_t version) {
    size_t count = 0;
    for (const NwpFlashRegion& region : nwp_flash_regions()) {
        // Version 1 counts 2 regions, version 2 counts 3.
        count += region.since_version <= version ? 1 : 0;
    }
    return count;
}

std::vector<uint8_t> nwp_flash_boot_record_default() {
    constexpr uint32_t kVariantByte = 404;
    // Zeros, not 0xFF, so the record differs from erased flash from its first byte on.
    std::vector<uint8_t> record(kNwpFlashBootRecordSize, 0);
    record[kVariantByte] = 0x01;
    return record;
}

uint32_t nwp_flash_crc32(const void* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

uint64_t nwp_flash_file_size(uint32_t version) {
    uint64_t size = kNwpFlashFileHeaderSize;
    for (size_t i = 0; i < nwp_flash_region_count(version); ++i) {
        size += nwp_flash_regions()[i].size;
    }
    return size;
}

NwpFlashFileHeader nwp_flash_file_header_new(const NwpFlashIdentity& identity,
                                             uint32_t version) {
    // Zeroed so that unused region entries hold fixed bytes, which both the CRC and the
    // whole-table comparison rely on.
    NwpFlashFileHeader header{};
    std::memcpy(header.magic, kNwpFlashFileMagic, sizeof(header.magic));
    header.version = version;
    header.header_size = kNwpFlashFileHeaderSize;
    const auto& regions = nwp_flash_regions();
    const size_t count = nwp_flash_region_count(version);
    header.region_count = static_cast<uint32_t>(count);
    uint32_t offset = kNwpFlashFileHeaderSize;
    for (size_t i = 0; i < count; ++i) {
        // The first region starts at 4096, right after the header page, and each next one where
        // the last ended.
        header.regions[i] = {regions[i].id, regions[i].base, regions[i].size, offset};
        offset += regions[i].size;
    }
    header.identity = identity;
    // Must come last, as the CRC covers each field set above.
    header.check = nwp_flash_crc32(&header, offsetof(NwpFlashFileHeader, check));
    return header;
}

std::string nwp_flash_file_header_problem(const NwpFlashFileHeader& header, uint64_t file_size) {
    if (std::memcmp(header.magic, kNwpFlashFileMagic, sizeof(header.magic)) != 0) {
        return "not a flash file";
    }
    if (header.version < kNwpFlashFileOldestVersion || header.version > kNwpFlashFileVersion) {
        return "flash file format " + std::to_string(header.version) + ", this board reads " +
               std::to_string(kNwpFlashFileOldestVersion) + " to " +
               std::to_string(kNwpFlashFileVersion);
    }
    if (header.check != nwp_flash_crc32(&header, offsetof(NwpFlashFileHeader, check))) {
        return "flash file header damaged";
    }
    // The identity is only passed through; it is not compared, so the CRC alone guards it.
    const NwpFlashFileHeader expected = nwp_flash_file_header_new(header.identity, header.version);
    if (header.header_size != expected.header_size ||
        header.region_count != expected.region_count ||
        std::memcmp(header.regions, expected.regions, sizeof(header.regions)) != 0) {
        return "flash file of another region layout";
    }
    if (file_size != nwp_flash_file_size(header.version)) {
        return "flash file of " + std::to_string(file_size) + " bytes, expected " +
               std::to_string(nwp_flash_file_size(header.version));
    }
    return {};
}
