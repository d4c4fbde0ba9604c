/* The QoroString handle, for the string module and its tests. */
#pragma once

#include "containers/string_storage.h"
#include "qoro/core/qoro_string.h"

struct QoroString {
    containers::StringStorage storage;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(QoroString) == 12, "the handle is one 12-byte block");
#endif
