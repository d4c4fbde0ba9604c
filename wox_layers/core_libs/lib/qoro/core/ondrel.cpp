/*
 * Logs the firmware's version banner and the boot mode, then runs the service launcher and reports
 * completion once that returns. The banner takes its name and record from the caller, so it can
 * describe other images too.
 */
#include "qoro/core/ondrel.h"

#include "qoro/core/qoro_log.h"
#include "qoro_hal_nvm.h"

#define TAG "Ondrel"

extern "C" {

void ondrel_print_version(const char* name, const Version* version) {
    // Null must not reach the accessors below: as ondrel_test.cpp shows,
    // version_get_githash(nullptr) returns the firmware's own hash, which would then appear under
    // another name.
    if (version == nullptr) {
        qoro_log_print_format(QoroLogLevelInfo, TAG, "No build info for %s", name);
        return;
    }
    qoro_log_print_format(QoroLogLevelInfo, TAG,
                          "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s "
                          "(%s)%s\r\n\tGit Branch:\t\t%s",
                          name, version_get_version(version), version_get_builddate(version),
                          version_get_githash(version), version_get_gitbranchnum(version),
                          version_get_dirty_flag(version) ? " (dirty)" : "",
                          version_get_gitbranch(version));
}

void ondrel_init(void) {
    ondrel_print_version("Firmware", version_get());
    qoro_log_print_format(QoroLogLevelInfo, TAG, "Boot mode %d",
                          static_cast<int>(qoro_hal_nvm_get_boot_mode()));
    ondrel_init_services();
    qoro_log_print_format(QoroLogLevelInfo, TAG, "Startup complete");
}

}  // extern "C"
