/* The NVM3 default instance of this firmware: where its area lies in the
 * chip's flash and how the object store is dimensioned. Every object that
 * was ever stored depends on the area, so these never change. */
#pragma once

/* First byte of the area, in the M4's view of the flash. */
#define NVM3_DEFAULT_NVM_BASE 0x083F5000u
/* Bytes; a whole number of 4096-byte sectors. */
#define NVM3_DEFAULT_NVM_SIZE 0xA000u
/* Entries of the object cache. */
#define NVM3_DEFAULT_CACHE_SIZE 200u
/* Bytes of the largest data object. */
#define NVM3_DEFAULT_MAX_OBJECT_SIZE 4092u
/* Sectors kept free beyond what repacking itself needs. */
#define NVM3_DEFAULT_REPACK_HEADROOM 0u
