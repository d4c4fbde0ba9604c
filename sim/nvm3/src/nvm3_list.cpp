// Listing the objects of an area image: the store's own reading, on a copy,
// with nothing written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "nvm3.h"
#include "nvm3_default_config.h"
#include "nvm3_sim.h"
#include "nvm3_store.h"
#include "nwp_flash_file.h"

namespace {

// The HAL functions take no context argument, so the image reaches image_read through this
// pointer. It is set only while nvm3_sim_list_area runs, which allows one listing at a time.
const std::vector<uint8_t>* listed_area = nullptr;

sl_status_t image_read(uint32_t address, void* data, size_t size) {
    const uint64_t offset = static_cast<uint64_t>(address) - NVM3_DEFAULT_NVM_BASE;
    // An address below the base would wrap to a huge offset, so it is refused first. Comparing
    // size with what is left after offset avoids a sum that could overflow.
    if (address < NVM3_DEFAULT_NVM_BASE || offset > listed_area->size() ||
        size > listed_area->size() - offset) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    std::memcpy(data, listed_area->data() + offset, size);
    return SL_STATUS_OK;
}

// Opening without repair makes no writes or erases; refusing them here keeps the image unchanged
// even if a later change to the store tried one.
sl_status_t image_refuse_write(uint32_t, const void*, size_t) { return SL_STATUS_NOT_AVAILABLE; }
sl_status_t image_refuse_erase(uint32_t) { return SL_STATUS_NOT_AVAILABLE; }

const nvm3_HalHandle_t image_hal = {image_read, image_refuse_write, image_refuse_erase,
                                    kNwpFlashSectorSize, kNwpFlashWordSize};

}  // namespace

std::vector<Nvm3SimObject> nvm3_sim_list_area(const std::vector<uint8_t>& area) {
    std::vector<Nvm3SimObject> list;
    // An image of the wrong size gives an empty list, the same result as an area that holds no
    // objects.
    if (area.size() != NVM3_DEFAULT_NVM_SIZE) {
        return list;
    }
    listed_area = &area;
    nvm3_sim::Store store({NVM3_DEFAULT_NVM_BASE, NVM3_DEFAULT_NVM_SIZE, kNwpFlashSectorSize,
                           NVM3_DEFAULT_MAX_OBJECT_SIZE, &image_hal});
    // The result can be ignored: without repair, open has no failing path, and pages it cannot
    // read merely add nothing to the index.
    store.open(false);
    for (const nvm3_sim::ObjectInfo& object : store.objects()) {
        list.push_back({object.key, object.kind == nvm3_sim::KindCounter, object.size});
    }
    listed_area = nullptr;
    return list;
}

bool nvm3_sim_list_file(const std::string& path, std::vector<Nvm3SimObject>* objects,
                        std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    fstat(fd, &info);
    NwpFlashFileHeader header{};
    std::string problem;
    if (pread(fd, &header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header))) {
        problem = "not a flash file";
    } else {
        problem = nwp_flash_file_header_problem(header, static_cast<uint64_t>(info.st_size));
    }
    std::vector<uint8_t> area(NVM3_DEFAULT_NVM_SIZE);
    // The regions are walked only after the header has passed its check, since the count and
    // offsets come from the file. On any problem the function returns false and leaves the
    // caller's list as it was.
    if (problem.empty()) {
        for (uint32_t i = 0; i < header.region_count; ++i) {
            if (header.regions[i].id == NwpFlashRegionIdNvm3 &&
                pread(fd, area.data(), area.size(), header.regions[i].file_offset) !=
                    static_cast<ssize_t>(area.size())) {
                problem = "cannot read the NVM3 area";
            }
        }
    }
    close(fd);
    if (!problem.empty()) {
        *error = path + ": " + problem;
        return false;
    }
    *objects = nvm3_sim_list_area(area);
    return true;
}
