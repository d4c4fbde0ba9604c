// The network processor's flash: NOR rules, regions, the file it is kept in,
// and power cuts.
//
// NOR: erased bytes read 0xFF; a program clears bits only (the flash keeps
// old AND new); erase works on whole 4096-byte sectors; programs are made of
// aligned 32-bit words. Every access must lie inside one region; one that
// does not is refused and counted as a violation, which the tests check.
//
// Writes and erases are the processor's work: they are refused until the
// processor has started (nwp_flash_set_available), and the calling firmware
// thread waits, blocked in board time, for as long as the flash takes:
// 45 ms per sector erase, 0.7 ms per started 256 bytes programmed, rounded
// up to whole kernel ticks. Reads of the NVM3 area are the M4's own reads
// in place and cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nwp_flash_file.h"
#include "sim/clock.h"

enum class NwpFlashStatus : uint8_t {
    Ok,
    OutsideRegion,  // also a violation
    Misaligned,     // also a violation
    NotAvailable,   // the processor has not started
    PoweredOff,     // a power cut happened in this run
};

constexpr sim::Time kNwpFlashEraseCost = 45 * sim::kMillisecond;
constexpr sim::Time kNwpFlashProgramCost = 700 * sim::kMicrosecond;  // per started 256 bytes
constexpr uint32_t kNwpFlashProgramChunk = 256;

struct NwpFlashCounters {
    uint64_t words_programmed = 0;
    uint64_t sectors_erased = 0;
    uint64_t bytes_read = 0;
    uint64_t program_calls = 0;
    uint64_t words_needing_erase = 0;  // programs that asked for a 0 bit back to 1
    sim::Time busy = 0;  // modelled board time of programs and erases
};

// An erased flash in memory with a fixed identity (the state at start).
void nwp_flash_use_memory();
// The flash kept in `path`, created erased when missing. False, with
// `error` set and the file untouched, when it is of another format or size
// or another board holds it.
bool nwp_flash_open_file(const std::string& path, std::string* error);
// Back to an erased flash in memory, releasing the file.
void nwp_flash_close();

void nwp_flash_set_available(bool available);
bool nwp_flash_available();

NwpFlashStatus nwp_flash_read(uint32_t address, void* data, size_t size);
// `size` a multiple of 4, `address` word-aligned.
NwpFlashStatus nwp_flash_program(uint32_t address, const void* data, size_t size);
// `address` sector-aligned.
NwpFlashStatus nwp_flash_erase_sector(uint32_t address);

// Power cut after `operations` more word programs and sector erases: that
// one is left torn, nothing after it reaches the flash, and the cut handler
// runs (by default the board halts as at power loss). 0 cancels.
void nwp_flash_power_cut_after(uint64_t operations);
void nwp_flash_set_power_cut_handler(void (*handler)(void*), void* context);
bool nwp_flash_power_was_cut();
// Power back on after a cut (an in-process restart of tests).
void nwp_flash_power_restore();
// Operations counted so far towards the cut (word programs, sector erases).
uint64_t nwp_flash_operations();

const NwpFlashCounters& nwp_flash_counters();
void nwp_flash_reset_counters();
// Accesses outside the regions or misaligned, since the flash was set up.
uint64_t nwp_flash_violations();

const NwpFlashIdentity& nwp_flash_identity();

// The bytes of a region as they are, for tests and tools that prepare or
// inspect a flash; changes made here do not reach a file.
std::vector<uint8_t>& nwp_flash_region_bytes(NwpFlashRegionId id);
