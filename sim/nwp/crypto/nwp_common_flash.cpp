// The common-flash commands over the key area of the processor's flash.
// Reads take any length; a program may start at any byte (the record
// chain of the key store is packed), so it is widened to whole words with
// erased bytes, which the NOR AND leaves as they are.
#include <cstring>
#include <vector>

#include "nwp_crypto_hif.h"
#include "nwp_crypto_i.h"
#include "nwp_flash.h"

namespace sim::nwp::crypto {
namespace {

constexpr uint32_t kKeyAreaSize = 0x5000;

bool inside_key_area(uint32_t address, uint32_t length) {
    // Subtracting from the area size avoids the overflow that address + length could have. Address
    // 0x4FF0 with length 0x10 just fits, and length 0x11 does not.
    return address <= kKeyAreaSize && length <= kKeyAreaSize - address;
}

sl_status_t status_of(NwpFlashStatus status) {
    return status == NwpFlashStatus::Ok ? SL_STATUS_OK : SL_STATUS_FAIL;
}

void handle_read(Command& command) {
    NwpFlashReadRequest request{};
    // Taken before the payload is checked, so a malformed request also uses up a pending failure,
    // though it is answered as an invalid parameter.
    sl_status_t status = take_failure(Operation::FlashRead);
    if (command.payload.size() < sizeof(request)) {
        status = SL_STATUS_INVALID_PARAMETER;
    } else {
        std::memcpy(&request, command.payload.data(), sizeof(request));
    }
    if (status == SL_STATUS_OK &&
        (request.length > NWP_CRYPTO_MAX_CHUNK || !inside_key_area(request.address, request.length))) {
        status = SL_STATUS_INVALID_PARAMETER;
    }
    if (status == SL_STATUS_OK) {
        // Asked only once the range is accepted, so a refused request does not consume a failure
        // tied to an address.
        status = take_flash_failure(request.address, request.length);
    }
    std::vector<uint8_t> data;
    if (status == SL_STATUS_OK) {
        data.resize(request.length);
        status = status_of(nwp_flash_read(request.address, data.data(), data.size()));
    }
    if (status != SL_STATUS_OK) {
        // The buffer was sized before the read, so it is emptied here to make a failed read answer
        // with its status alone.
        data.clear();
    }
    Processor::get().respond(command, status, std::move(data), cost(Operation::FlashRead));
}

sl_status_t program(uint32_t address, const uint8_t* data, uint32_t length) {
    // The masks need a word size that is a power of two. If a word were 4 bytes, address 6 and
    // length 3 would give first 4 and end 12: 8 bytes, with the data at offset 2.
    const uint32_t first = address & ~(kNwpFlashWordSize - 1);
    const uint32_t end = (address + length + kNwpFlashWordSize - 1) & ~(kNwpFlashWordSize - 1);
    std::vector<uint8_t> words(end - first, 0xFF);
    std::memcpy(words.data() + (address - first), data, length);
    return status_of(nwp_flash_program(first, words.data(), words.size()));
}

sl_status_t erase(uint32_t address, uint32_t length) {
    // The start must lie on a sector boundary, but the length need not: a sector that is only
    // partly covered is erased whole. The loop stops at the first failure, and sectors already
    // erased stay erased.
    if (address % kNwpFlashSectorSize != 0) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    for (uint32_t at = address; at < address + length; at += kNwpFlashSectorSize) {
        const sl_status_t status = status_of(nwp_flash_erase_sector(at));
        if (status != SL_STATUS_OK) {
            return status;
        }
    }
    return SL_STATUS_OK;
}

void handle_write(Command& command) {
    NwpFlashWriteRequest request{};
    sl_status_t status = take_failure(Operation::FlashWrite);
    if (command.payload.size() < sizeof(request)) {
        status = SL_STATUS_INVALID_PARAMETER;
    } else {
        std::memcpy(&request, command.payload.data(), sizeof(request));
    }
    const bool erasing = request.mode == 1;
    // Mode 1 erases, mode 0 programs, and higher values are refused. A program is limited to one
    // chunk and must bring exactly the announced number of bytes; an erase is bounded only by the
    // key area.
    if (status == SL_STATUS_OK &&
        (request.mode > 1 || !inside_key_area(request.address, request.length) ||
         (!erasing && (request.length > NWP_CRYPTO_MAX_CHUNK ||
                       command.payload.size() != sizeof(request) + request.length)))) {
        status = SL_STATUS_INVALID_PARAMETER;
    }
    if (status == SL_STATUS_OK) {
        status = take_flash_failure(request.address, request.length);
    }
    if (status == SL_STATUS_OK) {
        // The flash keeps the calling thread for its own program or erase time.
        status = erasing ? erase(request.address, request.length)
                         : program(request.address, command.payload.data() + sizeof(request),
                                   request.length);
    }
    Processor::get().respond(command, status, {}, cost(Operation::FlashWrite));
}

}  // namespace

// Called from the constructor of the crypto module, which shares its failure and cost tables with
// these two handlers.
void register_common_flash(Processor& processor) {
    processor.on_command(NWP_COMMAND_FLASH_READ, handle_read);
    processor.on_command(NWP_COMMAND_FLASH_WRITE, handle_write);
}

}  // namespace sim::nwp::crypto
