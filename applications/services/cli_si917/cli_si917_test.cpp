// The command line's start-up hook: the command table in the record "cli".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "applications.h"
#include "cli/cli_registry.h"
#include "cli_si917.h"
#include "qoro/core/qoro_record.h"
#include "qoro_hal_random.h"
#include "sim/testing/core_support.h"
#include "svc_startup.h"

using ::testing::ElementsAre;

namespace {

// Set as the last step of the boot thread; the test body waits for it, so it reads the collected
// commands only once they are complete.
bool done = false;

// The registry entry's fields copied by value, to be compared after the registry is unlocked and
// the record closed.
struct Seen {
    size_t stack;
    int flags;
    CliCommandExecuteCallback callback;
};

}  // namespace

TEST(CliStartupHook, RegistersTheCommandTableAsTheRecordCli) {
    // Static, because the lambda below captures nothing and can still reach it.
    static std::map<std::string, Seen> commands;
    sim::testing::boot_threads([] {
        qoro_record_init();
        qoro_hal_random_init();  // "Init" has it ready before the hooks run
        run_all_startup_hooks();
        auto* registry = static_cast<CliRegistry*>(qoro_record_open(RECORD_CLI));
        cli_registry_lock(registry);
        for (const auto& entry : *cli_registry_get_commands(registry)) {
            commands[entry.key()] = {entry.value.stack_depth, entry.value.flags,
                                     entry.value.execute_callback};
        }
        cli_registry_unlock(registry);
        qoro_record_close(RECORD_CLI);
        done = true;
    });
    ASSERT_TRUE(sim::testing::run_until_set(done));
    // The map is keyed by name: a command from outside the table makes it larger, two rows sharing
    // a name make it smaller.
    ASSERT_EQ(commands.size(), ONDREL_CLI_COMMANDS_COUNT);
    for (size_t i = 0; i < ONDREL_CLI_COMMANDS_COUNT; ++i) {
        const OndrelInternalCommandApplication& row = ONDREL_CLI_COMMANDS[i];
        // Checked before the lookups below, since operator[] would insert a zeroed entry for a
        // missing name.
        ASSERT_EQ(commands.count(row.name), 1u) << row.name;
        EXPECT_EQ(commands[row.name].stack, row.stack_size) << row.name;
        EXPECT_EQ(commands[row.name].flags, row.flags) << row.name;
        EXPECT_EQ(commands[row.name].callback, row.callback) << row.name;
    }
}

TEST(CliStartupHook, TheTablesHoldTheCommonCommandsAndTheHook) {
    std::vector<std::string> names;
    for (size_t i = 0; i < ONDREL_CLI_COMMANDS_COUNT; ++i) {
        names.push_back(ONDREL_CLI_COMMANDS[i].name);
        const bool crypto = names.back() == "crypto";
        EXPECT_EQ(ONDREL_CLI_COMMANDS[i].stack_size, crypto ? 4096u : 2048u);
        EXPECT_EQ(ONDREL_CLI_COMMANDS[i].flags, CliCommandFlagDefault);
    }
    // Registration order, with the rows whose commands exist so far.
    EXPECT_THAT(names, ElementsAre("uptime", "netstat", "top", "echo", "crypto", "free_blocks", "log",
                                   "free"));
    // The hook is found by its callback, so its place in the table does not matter; without the
    // flag, a table lacking it would pass the loop unnoticed.
    bool hook_found = false;
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == cli_on_system_start) {
            hook_found = true;
            EXPECT_EQ(ONDREL_ON_SYSTEM_START[i].stack_size, 512u);
        }
    }
    EXPECT_TRUE(hook_found);
}
