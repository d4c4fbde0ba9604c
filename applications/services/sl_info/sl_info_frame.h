/* Channel 9's message, 259 bytes: the firmware's and the other side's view. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SL_INFO_TEXT_MAX 128u

/* Channel 9's message, 259 bytes. Texts are NUL-terminated; every byte
 * after the NUL is zero. */
typedef struct __attribute__((packed)) {
    char key[SL_INFO_TEXT_MAX + 1];
    char value[SL_INFO_TEXT_MAX + 1];
    uint8_t is_last;
} SlInfoIntercomFrame;
#ifdef __cplusplus
static_assert(sizeof(SlInfoIntercomFrame) == 259, "channel 9 frame layout");
#endif

#ifdef __cplusplus
}
#endif
