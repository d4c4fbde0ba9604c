/*
 * Models the processor's flash as one byte vector per region, held in a single shared state and
 * optionally mirrored in a locked file. Programs and erases are checked, wait out their modelled
 * time, change the vector and then write the change to the file; reads are checked and copied at
 * once. Each programmed word and each erased sector counts as one operation, and a planned power
 * cut tears the operation it falls on. After a cut, writes are refused until power is restored.
 * Writes also need the flash to be marked available first.
 */
#include "nwp_flash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "FreeRTOS.h"
#include "sim/board.h"
#include "task.h"

namespace {

// Index i means the same region in the vectors, in nwp_flash_regions() and in the file. The
// operation count, the planned cut, the cut state, the handler and the availability survive a
// change of backing; nwp_flash_use_memory resets the rest.
struct Flash {
    std::vector<std::vector<uint8_t>> regions;  // in the order of nwp_flash_regions()
    NwpFlashIdentity identity{};
    int fd = -1;
    size_t file_regions = 0;  // how many of the regions the file holds
    bool available = false;
    uint64_t operations = 0;
    uint64_t cut_at = 0;  // operation number of the cut, 0 for none
    bool cut = false;
    void (*cut_handler)(void*) = nullptr;
    void* cut_context = nullptr;
    NwpFlashCounters counters;
    uint64_t violations = 0;
};

void erase_all(Flash& f);
NwpFlashIdentity memory_identity();

Flash& flash() {
    static Flash instance = [] {
        // Built through the local object: calling flash() in here would enter the static's
        // initialisation a second time.
        Flash f;
        erase_all(f);
        f.identity = memory_identity();
        return f;
    }();
    return instance;
}

// Fixed values, so runs without a file repeat exactly. The secret starts 0xA5, 0xA2, 0xAB, as i *
// 7 gives 0x00, 0x07, 0x0E.
NwpFlashIdentity memory_identity() {
    NwpFlashIdentity identity{};
    for (size_t i = 0; i < sizeof(identity.wrapping_secret); ++i) {
        identity.wrapping_secret[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
    }
    const uint8_t station[6] = {0x02, 0x51, 0x91, 0x70, 0x00, 0x01};
    const uint8_t ap[6] = {0x02, 0x51, 0x91, 0x70, 0x00, 0x02};
    const uint8_t ble[6] = {0x02, 0x51, 0x91, 0x70, 0x00, 0x03};
    std::memcpy(identity.wifi_station_mac, station, 6);
    std::memcpy(identity.wifi_ap_mac, ap, 6);
    std::memcpy(identity.ble_public_address, ble, 6);
    return identity;
}

// A new chip: a random secret and addresses, locally administered unicast.
NwpFlashIdentity random_identity() {
    std::random_device device;
    NwpFlashIdentity identity{};
    auto fill = [&device](uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<uint8_t>(device());
        }
    };
    fill(identity.wrapping_secret, sizeof(identity.wrapping_secret));
    fill(identity.wifi_station_mac, 6);
    // Clears the multicast bit and sets the local one: 0xB7 becomes 0xB4, then 0xB6.
    identity.wifi_station_mac[0] = static_cast<uint8_t>((identity.wifi_station_mac[0] & 0xFC) | 0x02);
    std::memcpy(identity.wifi_ap_mac, identity.wifi_station_mac, 6);
    // Only the last byte moves, without a carry. A station ending in 0xFF gives 0x00 here and 0x01
    // for BLE, so the three addresses still differ.
    identity.wifi_ap_mac[5] = static_cast<uint8_t>(identity.wifi_ap_mac[5] + 1);
    std::memcpy(identity.ble_public_address, identity.wifi_station_mac, 6);
    identity.ble_public_address[5] = static_cast<uint8_t>(identity.ble_public_address[5] + 2);
    return identity;
}

// Erased, with the board's default boot record: a chip straight from the
// factory.
void erase_all(Flash& f) {
    // Replaces the vectors, so references and pointers into the old ones are dead afterwards.
    // Nothing is written to the file here.
    f.regions.clear();
    for (const NwpFlashRegion& region : nwp_flash_regions()) {
        f.regions.emplace_back(region.size, 0xFF);
        if (region.id == NwpFlashRegionIdBootRecord) {
            const std::vector<uint8_t> record = nwp_flash_boot_record_default();
            std::copy(record.begin(), record.end(), f.regions.back().begin());
        }
    }
}

struct Place {
    size_t region;
    uint32_t offset;
};

// The region that holds all of [address, address + size), if any.
bool find_place(uint32_t address, size_t size, Place* place) {
    const auto& regions = nwp_flash_regions();
    for (size_t i = 0; i < regions.size(); ++i) {
        // The end is kept in 64 bits so that a region reaching the top of the address space does
        // not wrap. Comparing size with the room left avoids the overflow of address + size. In a
        // region from 0x1000 to 0x2000, address 0x1FFC takes 4 bytes but not 8. A range across two
        // adjoining regions is refused.
        const uint64_t start = regions[i].base;
        const uint64_t end = start + regions[i].size;
        if (address >= start && address < end && size <= end - address) {
            *place = {i, static_cast<uint32_t>(address - start)};
            return true;
        }
    }
    return false;
}

uint64_t file_offset(const Place& place) {
    // The file packs the regions one after another behind the header, whatever gaps their
    // addresses have. nwp_flash_open_file writes and reads the same layout, so the two must change
    // together.
    uint64_t offset = kNwpFlashFileHeaderSize;
    for (size_t i = 0; i < place.region; ++i) {
        offset += nwp_flash_regions()[i].size;
    }
    return offset + place.offset;
}

// Each change reaches the file at once, so a killed process keeps it.
void persist(const Place& place, size_t size) {
    Flash& f = flash();
    // Nothing to write when the flash is in memory only, or when an older file does not hold this
    // region.
    if (f.fd < 0 || size == 0 || place.region >= f.file_regions) {
        return;
    }
    const uint8_t* bytes = f.regions[place.region].data() + place.offset;
    const ssize_t written = pwrite(f.fd, bytes, size, static_cast<off_t>(file_offset(place)));
    if (written != static_cast<ssize_t>(size)) {
        sim::Board::get().halt("flash file: write failed");
    }
}

// The calling firmware thread waits, blocked, for the processor's answer.
// Outside a running kernel (tests of the stand-ins alone) only the figure
// is kept.
void wait_for_operation(sim::Time cost) {
    Flash& f = flash();
    f.counters.busy += cost;
    if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) {
        return;
    }
    // Rounds up to whole ticks: at 1 ms a tick, 1.2 ms waits 2. Other tasks run meanwhile and
    // still see the old bytes, since callers change the flash after this returns.
    const sim::Time tick = sim::kSecond / configTICK_RATE_HZ;
    vTaskDelay(static_cast<TickType_t>((cost + tick - 1) / tick));
}

// A small deterministic generator for torn bytes: the same cut tears the
// same way in every run.
uint32_t tear_bits(uint64_t seed, uint64_t salt) {
    // The seed is the operation number and the salt separates draws within one operation:
    // torn_word uses 1 and tear_sector starts at 2. Overflow simply wraps, as the arithmetic is
    // unsigned.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + salt * 0xBF58476D1CE4E5B9ull + 1;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return static_cast<uint32_t>(x);
}

// Only some of the word's new zero bits: at least one, never all of them
// when there are two or more.
uint32_t torn_word(uint32_t old_value, uint32_t new_value, uint64_t seed) {
    // The bits that are 1 now and should become 0; a program changes no others.
    const uint32_t clearing = old_value & ~new_value;
    if (clearing == 0) {
        return old_value;
    }
    uint32_t taken = clearing & tear_bits(seed, 1);
    if (taken == clearing) {
        // If the draw took every bit, the lowest is dropped: 1100 becomes 1000. A single bit such
        // as 0100 becomes 0 and goes on to the next step.
        taken &= taken - 1;  // leave the lowest one out
    }
    if (taken == 0) {
        // A value and its two's complement share only the lowest set bit: 1100 gives 0100. When
        // that is the only bit to clear, it stays uncleared, because clearing it would complete
        // the word.
        taken = clearing & (~clearing + 1);  // the lowest one alone
        if (taken == clearing && (clearing & (clearing - 1)) == 0) {
            // A single bit: torn means not yet cleared.
            taken = 0;
        }
    }
    return old_value & ~taken;
}

// An interrupted erase: every byte partly on its way to 0xFF.
void tear_sector(uint8_t* bytes, uint64_t seed) {
    for (uint32_t i = 0; i < kNwpFlashSectorSize; ++i) {
        // The two low bits pick the byte's fate: a quarter each for untouched and fully erased,
        // half for partly erased. The partial case takes its pattern from higher bits and only
        // sets bits, as an erase does: 0x12 with 0x41 gives 0x53.
        const uint32_t r = tear_bits(seed, i + 2);
        switch (r & 3) {
            case 0:
                break;  // not reached yet
            case 1:
                bytes[i] = 0xFF;
                break;
            default:
                bytes[i] = static_cast<uint8_t>(bytes[i] | (r >> 8));
                break;
        }
    }
}

void cut_power(Flash& f) {
    // Set before the handler runs, so a write from inside it is already refused. Callers store the
    // torn bytes before coming here, so the file has them whatever the handler or the halt does.
    f.cut = true;
    if (f.cut_handler != nullptr) {
        f.cut_handler(f.cut_context);
        return;
    }
    if (sim::Board::get().powered()) {
        sim::Board::get().halt("power cut");
    }
}

// Counts one operation; true when it is the one the cut falls on.
bool operation_is_cut(Flash& f) {
    // Counts whether or not a cut is planned, so a run without one shows how many cut points there
    // are.
    ++f.operations;
    return f.cut_at != 0 && f.operations == f.cut_at;
}

// A firmware access the flash cannot take is a fault of the firmware: on a
// running board it stops the board, which fails the test that made it.
NwpFlashStatus violation(NwpFlashStatus status, uint32_t address, size_t size) {
    // Counted even without a running kernel, where the caller just gets the status back.
    ++flash().violations;
    char text[96];
    std::snprintf(text, sizeof(text), "flash: %s access at 0x%08X, %zu bytes",
                  status == NwpFlashStatus::OutsideRegion ? "outside the regions" : "misaligned",
                  address, size);
    if (xTaskGetSchedulerState() == taskSCHEDULER_RUNNING) {
        sim::Board::get().halt(text);
    }
    return status;
}

NwpFlashStatus check_access(uint32_t address, size_t size, size_t alignment, Place* place) {
    // The region is checked first, so an address that is both outside and misaligned is reported
    // as outside. Alignment applies to the absolute address and to the size; a size of 0 inside a
    // region passes.
    if (!find_place(address, size, place)) {
        return violation(NwpFlashStatus::OutsideRegion, address, size);
    }
    if (address % alignment != 0 || size % alignment != 0) {
        return violation(NwpFlashStatus::Misaligned, address, size);
    }
    return NwpFlashStatus::Ok;
}

NwpFlashStatus check_write(uint32_t address, size_t size, size_t alignment, Place* place) {
    const NwpFlashStatus status = check_access(address, size, alignment, place);
    if (status != NwpFlashStatus::Ok) {
        return status;
    }
    // The boot record is read-only to the firmware.
    if (nwp_flash_regions()[place->region].id == NwpFlashRegionIdBootRecord) {
        return violation(NwpFlashStatus::OutsideRegion, address, size);
    }
    // Tested after the access checks, so a wrong address counts as a violation even with the power
    // off. A cut takes precedence over an unavailable flash.
    Flash& f = flash();
    if (f.cut) {
        return NwpFlashStatus::PoweredOff;
    }
    if (!f.available) {
        return NwpFlashStatus::NotAvailable;
    }
    return NwpFlashStatus::Ok;
}

}  // namespace

void nwp_flash_use_memory() {
    Flash& f = flash();
    // Once the descriptor is gone, later changes stay in memory; the file keeps what it last
    // received.
    if (f.fd >= 0) {
        close(f.fd);  // also gives the lock back
        f.fd = -1;
    }
    f.file_regions = 0;
    erase_all(f);
    f.identity = memory_identity();
    f.violations = 0;
    f.counters = {};
}

void nwp_flash_close() { nwp_flash_use_memory(); }

bool nwp_flash_open_file(const std::string& path, std::string* error) {
    // Lets go of any file already open, so opening the same path again does not meet its own lock.
    // It also puts the factory contents in the regions, which serve as a new file's image and as
    // defaults for regions an older file lacks.
    nwp_flash_use_memory();
    Flash& f = flash();
    bool created = false;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes this fail if another process creates the file in between; that is reported
        // as an error, not retried.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Fails at once instead of waiting. The lock lasts as long as the descriptor stays open.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = path + ": in use by another board";
        close(fd);
        return false;
    }
    struct stat info {};
    // The size is read under the lock, so a file that another board is still filling is not
    // mistaken for an empty one.
    fstat(fd, &info);
    if (created || info.st_size == 0) {
        // An empty file is one whose creation was cut short: made afresh.
        const NwpFlashFileHeader header = nwp_flash_file_header_new(random_identity());
        // The header sits at the front of a zero-filled block of fixed size; the regions follow in
        // index order, as file_offset expects.
        std::vector<uint8_t> image(kNwpFlashFileHeaderSize, 0);
        std::memcpy(image.data(), &header, sizeof(header));
        for (const std::vector<uint8_t>& region : f.regions) {
            image.insert(image.end(), region.begin(), region.end());
        }
        // The new identity is taken over only once the whole image is synced; until then the flash
        // keeps its memory identity.
        if (pwrite(fd, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size()) ||
            fsync(fd) != 0) {
            *error = path + ": cannot write";
            close(fd);
            return false;
        }
        f.identity = header.identity;
        f.fd = fd;
        f.file_regions = f.regions.size();
        return true;
    }
    NwpFlashFileHeader header{};
    std::string problem;
    // Too short a file is turned away before its header is read; an empty problem text from here
    // on means accepted.
    if (info.st_size < static_cast<off_t>(kNwpFlashFileHeaderSize) ||
        pread(fd, &header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header))) {
        problem = "flash file of " + std::to_string(info.st_size) + " bytes, expected " +
                  std::to_string(nwp_flash_file_size());
    } else {
        problem = nwp_flash_file_header_problem(header, static_cast<uint64_t>(info.st_size));
    }
    // An older file's missing regions stay at their defaults, in memory
    // only: the file is never rewritten to another format.
    const size_t held = problem.empty() ? nwp_flash_region_count(header.version) : 0;
    if (problem.empty()) {
        uint64_t offset = kNwpFlashFileHeaderSize;
        for (size_t i = 0; i < held; ++i) {
            std::vector<uint8_t>& region = f.regions[i];
            if (pread(fd, region.data(), region.size(), static_cast<off_t>(offset)) !=
                static_cast<ssize_t>(region.size())) {
                problem = "cannot read";
                break;
            }
            offset += region.size();
        }
    }
    if (!problem.empty()) {
        *error = path + ": " + problem + " (left as it is)";
        close(fd);
        // Some regions may already hold file contents, so all go back to the factory state.
        // Descriptor and identity were not yet assigned, so the flash goes on in memory.
        erase_all(f);
        return false;
    }
    f.identity = header.identity;
    f.fd = fd;
    f.file_regions = held;
    return true;
}

// Gates programs and erases only; reads do not look at it.
void nwp_flash_set_available(bool available) { flash().available = available; }
bool nwp_flash_available() { return flash().available; }

NwpFlashStatus nwp_flash_read(uint32_t address, void* data, size_t size) {
    Place place{};
    // Reads take any alignment and cost no time or operation. They still work after a cut, so torn
    // contents can be examined.
    const NwpFlashStatus status = check_access(address, size, 1, &place);
    if (status != NwpFlashStatus::Ok) {
        return status;
    }
    Flash& f = flash();
    std::memcpy(data, f.regions[place.region].data() + place.offset, size);
    f.counters.bytes_read += size;
    return NwpFlashStatus::Ok;
}

NwpFlashStatus nwp_flash_program(uint32_t address, const void* data, size_t size) {
    Place place{};
    const NwpFlashStatus status = check_write(address, size, kNwpFlashWordSize, &place);
    if (status != NwpFlashStatus::Ok) {
        return status;
    }
    Flash& f = flash();
    ++f.counters.program_calls;
    // A started chunk is paid for in full. The source is read after the wait, so the caller's
    // buffer must stay unchanged until this returns.
    wait_for_operation(((size + kNwpFlashProgramChunk - 1) / kNwpFlashProgramChunk) *
                       kNwpFlashProgramCost);
    uint8_t* target = f.regions[place.region].data() + place.offset;
    const auto* source = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i += kNwpFlashWordSize) {
        uint32_t old_value = 0;
        uint32_t new_value = 0;
        std::memcpy(&old_value, target + i, 4);
        std::memcpy(&new_value, source + i, 4);
        // Looks for bits that would have to go from 0 to 1. With 0x0F stored and 0xF0 asked for,
        // 0xF0 needs an erase; the word is counted and the result is 0x00, not an error.
        if ((~old_value & new_value) != 0) {
            ++f.counters.words_needing_erase;
        }
        // One operation per word, so a cut can fall inside a program: earlier words are complete,
        // this one is torn and later ones keep their old bytes.
        const bool torn = operation_is_cut(f);
        const uint32_t result = torn ? torn_word(old_value, new_value, f.operations)
                                     : old_value & new_value;
        std::memcpy(target + i, &result, 4);
        ++f.counters.words_programmed;
        if (torn) {
            // Includes the torn word: a cut on the third word, at i = 8, stores 12 bytes.
            persist(place, i + 4);
            cut_power(f);
            return NwpFlashStatus::PoweredOff;
        }
    }
    persist(place, size);
    return NwpFlashStatus::Ok;
}

NwpFlashStatus nwp_flash_erase_sector(uint32_t address) {
    Place place{};
    // The address must be the start of a sector; one in the middle is a misaligned access and
    // nothing is rounded down.
    const NwpFlashStatus status = check_write(address, kNwpFlashSectorSize, kNwpFlashSectorSize,
                                              &place);
    if (status != NwpFlashStatus::Ok) {
        return status;
    }
    Flash& f = flash();
    wait_for_operation(kNwpFlashEraseCost);
    uint8_t* sector = f.regions[place.region].data() + place.offset;
    const bool torn = operation_is_cut(f);
    ++f.counters.sectors_erased;
    if (torn) {
        tear_sector(sector, f.operations);
    } else {
        std::memset(sector, 0xFF, kNwpFlashSectorSize);
    }
    // Stored whether whole or torn, and before the cut is announced, so a reopened file shows the
    // same damage.
    persist(place, kNwpFlashSectorSize);
    if (torn) {
        cut_power(f);
        return NwpFlashStatus::PoweredOff;
    }
    return NwpFlashStatus::Ok;
}

void nwp_flash_power_cut_after(uint64_t operations) {
    Flash& f = flash();
    // Counts from now: after 10 operations, a value of 3 makes the 13th the torn one, and 1 means
    // the very next. Zero cancels the plan.
    f.cut_at = operations == 0 ? 0 : f.operations + operations;
}

void nwp_flash_set_power_cut_handler(void (*handler)(void*), void* context) {
    // With a handler set, a cut calls it instead of halting the board; a null handler brings the
    // halt back.
    flash().cut_handler = handler;
    flash().cut_context = context;
}

bool nwp_flash_power_was_cut() { return flash().cut; }

void nwp_flash_power_restore() {
    // Also drops the planned cut. Torn bytes stay as they are and the operation count runs on.
    flash().cut = false;
    flash().cut_at = 0;
}

uint64_t nwp_flash_operations() { return flash().operations; }

const NwpFlashCounters& nwp_flash_counters() { return flash().counters; }
// Leaves the violations alone: they are counted apart and go back to zero only in
// nwp_flash_use_memory.
void nwp_flash_reset_counters() { flash().counters = {}; }
uint64_t nwp_flash_violations() { return flash().violations; }

const NwpFlashIdentity& nwp_flash_identity() { return flash().identity; }

std::vector<uint8_t>& nwp_flash_region_bytes(NwpFlashRegionId id) {
    Flash& f = flash();
    const auto& regions = nwp_flash_regions();
    for (size_t i = 0; i < regions.size(); ++i) {
        if (regions[i].id == id) {
            // Direct access to the live bytes, past the checks, the counters and the power state.
            // Changes made through it do not reach the file by themselves, and the size must stay
            // the same. The reference dies when the flash is closed or another file is opened.
            return f.regions[i];
        }
    }
    sim::Board::get().halt("flash: no such region");
}
