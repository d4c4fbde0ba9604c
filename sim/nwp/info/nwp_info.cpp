// The processor's answers about itself and its boot record. The version is
// a board setting; the Bluetooth address is the chip's, from its flash
// file's identity. The boot record is a region of the flash model (and so
// of its file), behind the bus at its flash address, read-only to the
// application core.
#include "nwp_info.h"

#include <algorithm>
#include <vector>

#include "nwp_flash.h"
#include "nwp_info_hif.h"
#include "nwp_processor.h"
#include "sim/board.h"
#include "sim/bus.h"

namespace sim::nwp::info {
namespace {

constexpr Time kInfoCommandCost = 150 * kMicrosecond;

constexpr sl_wifi_firmware_version_t kDefaultVersion = {0x0B, 0x0E, 2, 12, 4, 3, 0, 0x0107};

static_assert(kMbrSize == kNwpFlashBootRecordSize);

struct State {
    sl_wifi_firmware_version_t version = kDefaultVersion;
};

std::vector<uint8_t>& record() { return nwp_flash_region_bytes(NwpFlashRegionIdBootRecord); }

State& state() {
    static State instance;
    return instance;
}

class BootRecord final : public BusDevice {
  public:
    uint32_t bus_read(uint32_t offset, unsigned size) override {
        uint32_t value = 0;
        for (unsigned i = 0; i < size && offset + i < kMbrSize; ++i) {
            value |= static_cast<uint32_t>(record()[offset + i]) << (8 * i);
        }
        return value;
    }
    void bus_write(uint32_t, uint32_t, unsigned) override {
        Board::get().halt("boot record: the application core wrote to flash in place");
    }
};

class Info final : public Module {
  public:
    Info() {
        Processor& processor = Processor::get();
        processor.add_module(*this);
        processor.on_command(NWP_COMMAND_FIRMWARE_VERSION, [](Command& command) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&state().version);
            Processor::get().respond(command, SL_STATUS_OK,
                                     std::vector<uint8_t>(bytes, bytes + sizeof(state().version)),
                                     kInfoCommandCost);
        });
        processor.on_command(NWP_COMMAND_BT_LOCAL_ADDRESS, [](Command& command) {
            const uint8_t* address = nwp_flash_identity().ble_public_address;
            Processor::get().respond(command, SL_STATUS_OK,
                                     std::vector<uint8_t>(address, address + 6), kInfoCommandCost);
        });
        bus().map(kNwpFlashBootRecordBase, kMbrSize, &boot_record_);
    }

  private:
    BootRecord boot_record_;
};

Info& info_module() {
    static Info instance;
    return instance;
}

// Brought in with the processor's other objects.
const bool registered = (info_module(), true);

}  // namespace

void reset() {
    state() = State{};
    const std::vector<uint8_t> standard = nwp_flash_boot_record_default();
    std::copy(standard.begin(), standard.end(), record().begin());
}

void set_firmware_version(const sl_wifi_firmware_version_t& version) { state().version = version; }
sl_wifi_firmware_version_t firmware_version() { return state().version; }

uint8_t* mbr() { return record().data(); }

void set_mbr_bits(uint32_t byte, uint8_t first_bit, uint8_t bits, uint8_t value) {
    const uint8_t mask = static_cast<uint8_t>(((1u << bits) - 1u) << first_bit);
    uint8_t& target = record().at(byte);
    target = static_cast<uint8_t>((target & ~mask) | ((value << first_bit) & mask));
}

}  // namespace sim::nwp::info
