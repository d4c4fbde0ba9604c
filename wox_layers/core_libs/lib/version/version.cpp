/*
 * Serves one constant record, filled from build macros and fixed values, whole or field by field
 * through getters with C linkage.
 */
#include "version.h"

#include "version_build_info.h"  // made from the source tree at every build

namespace {

// Values go by position, so their order must match the struct's: two swapped strings would still
// compile.
constexpr Version version = {
    0xBE40,
    1,
    1,
    QORO_BUILD_GIT_HASH,
    QORO_BUILD_GIT_BRANCH,
    QORO_BUILD_DATE,
    QORO_BUILD_VERSION,
    52,
    QORO_BUILD_DIRTY != 0,
    "Official",
    QORO_BUILD_GIT_ORIGIN,
};

// A non-null record is read as given, with no look at its magic.
const Version* own(const Version* v) { return v != nullptr ? v : &version; }

}  // namespace

extern "C" {

const Version* version_get(void) { return &version; }
const char* version_get_githash(const Version* v) { return own(v)->git_hash; }
const char* version_get_gitbranch(const Version* v) { return own(v)->git_branch; }
// The record has no field for this, so the argument is ignored.
const char* version_get_gitbranchnum(const Version*) { return "0"; }
const char* version_get_builddate(const Version* v) { return own(v)->build_date; }
const char* version_get_version(const Version* v) { return own(v)->version; }
uint8_t version_get_target(const Version* v) { return own(v)->target; }
bool version_get_dirty_flag(const Version* v) { return own(v)->build_is_dirty; }
const char* version_get_firmware_origin(const Version* v) { return own(v)->firmware_origin; }
const char* version_get_git_origin(const Version* v) { return own(v)->git_origin; }

}  // extern "C"
