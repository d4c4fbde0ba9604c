/* NVM3, the platform's object store in flash: the default instance and the
 * calls this firmware makes on it. Objects are data (0 to the largest
 * object size, 4092 bytes here) or 32-bit counters, under 20-bit keys. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nvm3_hal.h"
#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t nvm3_ObjectKey_t;

#define NVM3_KEY_MIN 0x00000u
#define NVM3_KEY_MAX 0xFFFFFu

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

/* Status codes of the store's own failures. */
#define SL_STATUS_NVM3_ALIGNMENT_INVALID ((sl_status_t)0x0F01)
#define SL_STATUS_NVM3_SIZE_TOO_SMALL ((sl_status_t)0x0F02)
#define SL_STATUS_NVM3_NO_VALID_PAGES ((sl_status_t)0x0F03)
#define SL_STATUS_NVM3_KEY_INVALID ((sl_status_t)0x0F04)
#define SL_STATUS_NVM3_KEY_NOT_FOUND ((sl_status_t)0x0F05)
#define SL_STATUS_NVM3_OBJECT_IS_NOT_DATA ((sl_status_t)0x0F06)
#define SL_STATUS_NVM3_OBJECT_IS_NOT_A_COUNTER ((sl_status_t)0x0F07)
#define SL_STATUS_NVM3_WRITE_DATA_SIZE ((sl_status_t)0x0F08)
#define SL_STATUS_NVM3_READ_DATA_SIZE ((sl_status_t)0x0F09)
#define SL_STATUS_NVM3_STORAGE_FULL ((sl_status_t)0x0F0A)
#define SL_STATUS_NVM3_WRITE_FAILED ((sl_status_t)0x0F0B)
#define SL_STATUS_NVM3_ERASE_FAILED ((sl_status_t)0x0F0C)
#define SL_STATUS_NVM3_NOT_OPENED ((sl_status_t)0x0F0D)
#define SL_STATUS_NVM3_PARAMETER ((sl_status_t)0x0F0E)

/* How an instance is set up. */
typedef struct {
    uint32_t nvmAdr;           /* first byte of the area */
    size_t nvmSize;            /* bytes, whole pages */
    size_t cacheEntryCount;    /* entries of the object cache */
    size_t maxObjectSize;      /* bytes */
    size_t repackHeadroom;     /* pages */
    const nvm3_HalHandle_t* halHandle;
} nvm3_Init_t;

typedef struct nvm3_Handle nvm3_Handle_t;

extern nvm3_Handle_t* const nvm3_defaultHandle;
extern const nvm3_Init_t nvm3_defaultInitData;

sl_status_t nvm3_initDefault(void);

/* `type` receives NVM3_OBJECTTYPE_*, `len` the exact size (4 for a counter). */
sl_status_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
/* Succeeds only with the object's exact size. */
sl_status_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len);
/* `len` bytes from `ofs`; fails when they pass the end. */
sl_status_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs,
                                 size_t len);
/* Creates or replaces the object, whatever kind it had. */
sl_status_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len);
sl_status_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value);
sl_status_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value);
sl_status_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key);

/* Supplied by the application: NVM3 calls them around each of its
 * operations, never nested. */
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

#ifdef __cplusplus
}
#endif
