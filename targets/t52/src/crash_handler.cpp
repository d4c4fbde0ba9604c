#include "crash_handler.h"

bool qoro_crash_handler(bool) {
    return false;
}
