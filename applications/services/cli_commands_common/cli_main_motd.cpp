/*
 * Prints the shell's greeting through stdout as a coloured welcome with the manual link and a help
 * hint, then one uncoloured line of build details if version data exists.
 */
#include "cli_main_motd.h"

#include <stdio.h>

#include "cli/cli_shell.h"
#include "version.h"

extern "C" {

void cli_main_motd(void*) {
    // The bright white set here stays in force across the following prints until the reset code.
    printf(
        "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to Zorvik \x1b[93m917\x1b[97m Command Line "
        "Interface!\r\nRead the manual: ");
    printf("%s", CLI_MANUAL_URL);
    // The closing `\x1b[0m` restores default colours; without it, the version line and later shell
    // output would stay bright white.
    printf("\r\nRun `help` or `?` to list available commands\r\n\r\n\x1b[0m");
    const Version* version = version_get();
    if (version != nullptr) {
        // The suffix joins the hash directly, so a hash of abc123 with the dirty flag set prints
        // as abc123-dirty.
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
               version_get_version(version), version_get_githash(version),
               version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}

}  // extern "C"
