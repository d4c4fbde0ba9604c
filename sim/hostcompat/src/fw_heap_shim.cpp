// The firmware's allocation entry points on the host heap, for pure-logic
// tests that do not link the firmware heap.
#include <cstdlib>
#include <cstring>

extern "C" {
void* qoro_fw_malloc(size_t size) {
    return std::calloc(1, size);
}
void qoro_fw_free(void* ptr) {
    std::free(ptr);
}
void* qoro_fw_realloc(void* ptr, size_t size) {
    return std::realloc(ptr, size);
}
void* qoro_fw_calloc(size_t count, size_t size) {
    return std::calloc(count, size);
}
char* qoro_fw_strdup(const char* s) {
    return ::strdup(s);
}
}
