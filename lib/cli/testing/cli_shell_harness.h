// Test support: a shell on one end of a pipe, driven from a test thread on
// the board through the other end. Every call runs in a firmware thread
// (the body of sim::testing::boot_threads) and waits in board time.
#pragma once

#include <cstdint>
#include <string>

#include "cli/cli_registry.h"
#include "cli/cli_shell.h"
#include "containers/pipe.h"

namespace cli_testing {

struct ShellUnderTest {
    PipeSide* terminal = nullptr;  // the test's end
    CliShell* shell = nullptr;
};

// A banner that prints nothing.
void quiet_motd(void* context);

// A pipe (1024, 1) and a shell on its second end that frees that end when it stops.
ShellUnderTest start_shell(CliRegistry* registry, const char* prompt = "917",
                           CliShellMotd motd = quiet_motd);
// Sends the bytes from the terminal's end.
void type(ShellUnderTest& shell, const std::string& keys);
// What the shell wrote until it has been quiet for `quiet_ms` (or its pipe broke).
std::string read_output(ShellUnderTest& shell, uint32_t quiet_ms = 50);
// Everything the shell writes during the next `ms`.
std::string read_for(ShellUnderTest& shell, uint32_t ms);
// type, then read_output.
std::string type_and_read(ShellUnderTest& shell, const std::string& keys, uint32_t quiet_ms = 50);
// Waits until the shell's thread has ended; true when it did within `within_ms`.
bool wait_for_end(ShellUnderTest& shell, uint32_t within_ms = 2000);
// Joins and frees the shell, then frees the terminal's end.
void finish(ShellUnderTest& shell);
// Frees the terminal's end (the shell sees a broken pipe), then joins and frees the shell.
void hang_up(ShellUnderTest& shell);

// Makes control bytes and escapes readable in failure messages.
std::string visible(const std::string& bytes);

}  // namespace cli_testing
