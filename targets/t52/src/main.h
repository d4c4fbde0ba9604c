/* The program's entry and the body of the thread "Init". */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int main(void);
int32_t init_task(void* context);

#ifdef __cplusplus
}
#endif
