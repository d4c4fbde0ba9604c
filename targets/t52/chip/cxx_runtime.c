/*
 * What the C++ runtime needs of the image for objects with static storage
 * and a destructor: the image never exits, so their destructors are never
 * registered (registering would spend heap on a list that is never run).
 */
#include <stddef.h>

void* __dso_handle = NULL;

int __cxa_atexit(void (*destructor)(void*), void* object, void* dso_handle) {
    (void)destructor;
    (void)object;
    (void)dso_handle;
    return 0;
}
