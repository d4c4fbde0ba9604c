// The board's side of NVM3 (host only): restarts of the store in tests, and
// the listing of the objects in an area or a flash file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvm3_sim {
class Store;
}

// Forgets everything the default instance holds in RAM, as a reset does;
// the flash stays.
void nvm3_sim_forget();
nvm3_sim::Store& nvm3_sim_default_store();
// Times an operation began while another was inside the lock hooks.
uint64_t nvm3_sim_overlaps();

struct Nvm3SimObject {
    uint32_t key;
    bool counter;
    uint32_t size;
};

// The objects an area image holds (the newest whole copy of each key).
std::vector<Nvm3SimObject> nvm3_sim_list_area(const std::vector<uint8_t>& area);
// The same for the NVM3 area of a flash file; false with `error` set when
// the file cannot be read as one.
bool nvm3_sim_list_file(const std::string& path, std::vector<Nvm3SimObject>* objects,
                        std::string* error);
