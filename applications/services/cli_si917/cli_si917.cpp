/*
 * Fills a new command registry from the command table and only then publishes it as a record, so
 * whoever opens the record finds the table's commands already in place.
 */
#include "cli_si917.h"

#include "applications.h"
#include "qoro/core/qoro_record.h"

extern "C" {

void cli_commands_init(CliRegistry* registry) {
    for (size_t i = 0; i < ONDREL_CLI_COMMANDS_COUNT; ++i) {
        const OndrelInternalCommandApplication& row = ONDREL_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr,
                                    row.stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    qoro_record_create(RECORD_CLI, registry);
}

}  // extern "C"
