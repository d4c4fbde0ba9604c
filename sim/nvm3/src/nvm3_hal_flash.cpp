// The flash layer of this chip: the M4 reads the area in place, the network
// processor programs and erases it.
#include "nvm3_hal.h"
#include "nwp_flash.h"

namespace {

// Callers pass the code for their own operation, which is returned for PoweredOff and for values
// with no case of their own. NotAvailable keeps a separate code because the store then treats the
// flash as unchanged and leaves the page open for a later try.
sl_status_t status_of(NwpFlashStatus status, sl_status_t failure) {
    switch (status) {
        case NwpFlashStatus::Ok:
            return SL_STATUS_OK;
        case NwpFlashStatus::NotAvailable:
            return SL_STATUS_NOT_AVAILABLE;
        case NwpFlashStatus::OutsideRegion:
        case NwpFlashStatus::Misaligned:
            return SL_STATUS_INVALID_PARAMETER;
        case NwpFlashStatus::PoweredOff:
        default:
            return failure;
    }
}

sl_status_t hal_read(uint32_t address, void* data, size_t size) {
    return status_of(nwp_flash_read(address, data, size), SL_STATUS_FAIL);
}

sl_status_t hal_write(uint32_t address, const void* data, size_t size) {
    return status_of(nwp_flash_program(address, data, size), SL_STATUS_FLASH_PROGRAM_FAILED);
}

sl_status_t hal_erase(uint32_t address) {
    return status_of(nwp_flash_erase_sector(address), SL_STATUS_FLASH_ERASE_FAILED);
}

}  // namespace

// The initialiser is positional, so the entries must keep the order of the struct's fields: read,
// write, erase, then sector and word size.
extern "C" const nvm3_HalHandle_t nvm3_halFlashHandle = {
    hal_read, hal_write, hal_erase, kNwpFlashSectorSize, kNwpFlashWordSize,
};
