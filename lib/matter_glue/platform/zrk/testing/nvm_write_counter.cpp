/*
 * Takes the place of nvm_write at link time, counting calls by key and adding up their lengths
 * before passing each on to the real function.
 */
#include "nvm_write_counter.h"

#include <map>

#include "nvm.h"

namespace matter_test {
namespace {

// Built on first use, so it is ready even for writes during static initialisation.
std::map<uint32_t, size_t>& writes() {
    static std::map<uint32_t, size_t> counts;
    return counts;
}
size_t bytes_written = 0;

}  // namespace

size_t nvm_writes(uint32_t key) {
    const auto found = writes().find(key);
    return found == writes().end() ? 0 : found->second;
}
size_t nvm_write_bytes() { return bytes_written; }
void reset_nvm_writes() {
    writes().clear();
    bytes_written = 0;
}

}  // namespace matter_test

extern "C" bool __real_nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len);

extern "C" bool __wrap_nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len) {
    // Counted before the real call, so a write that fails counts too.
    ++matter_test::writes()[key];
    matter_test::bytes_written += len;
    return __real_nvm_write(instance, key, data, len);
}
