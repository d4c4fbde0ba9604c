/*
 * The NVM wrapper: small boolean operations on the objects of the NVM3
 * default instance, found through the record "nvm", and the lock hooks
 * through which NVM3 serialises its work on one mutex. Each operation is one
 * NVM3 call and is true exactly when that call succeeded.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The key space. Every stored object depends on these values. */
typedef enum : uint32_t {
    NvmKeyRangeMin = 0x0,
    NvmKeyRangeUser1Min = 0x10000,
    NvmKeyBlePairingData = 0x10001,   /* data, 118 bytes */
    NvmKeyCryptoAccessMode = 0x10002, /* counter */
    NvmKeyRangeUser1Max = 0x87000,
    /* 0x87000 to 0x87FFF: the Matter layer's. */
    NvmKeyRangeUser2Min = 0x88000,
    NvmKeyRangeMax = 0x1000000,
} NvmKey;

typedef struct Nvm Nvm;

/* True when an object of either kind exists; `len` (may be null) receives
 * its length. */
bool nvm_exists(Nvm* instance, uint32_t key, size_t* len);
/* The whole data object, which must be `len` bytes. */
bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len);
/* `len` bytes from `offset` of a data object. */
bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len);
/* Creates or replaces a data object. */
bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len);
bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value);
bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value);
bool nvm_delete(Nvm* instance, uint32_t key);

/* A row of the start-up hook table: waits for "wifi", opens NVM3 and
 * creates the record "nvm". */
void nvm_on_system_start(void);

#ifdef __cplusplus
}
#endif
