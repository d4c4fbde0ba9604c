/*
 * Keeps commands by name in a dictionary behind a recursive mutex, and holds two helpers for
 * command bodies: the usage line and the stop test. Adding and looking up take the lock themselves
 * through a scope guard, while a caller that walks the dictionary must hold it through the lock
 * and unlock functions. A lookup hands back a copy of the entry, but the run semaphore in it stays
 * owned by the registry, which frees it on replacement or when the registry is freed.
 */
#include "cli/cli_registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qoro/core/qoro_check.h"
#include "qoro/core/qoro_thread.h"

namespace {

constexpr size_t kDefaultStackSize = 4096;
constexpr char kEtx = 0x03;

}  // namespace

struct CliRegistry {
    CliRegistryCommands commands;
    QoroMutex* mutex;
};

namespace {

CliRegistry* checked(CliRegistry* registry) {
    qoro_assert(registry != nullptr);
    return registry;
}

// Holds the registry's lock for a scope, so early returns release it too. It cannot be copied, as
// a copy would release the mutex a second time.
class RegistryLock {
  public:
    explicit RegistryLock(CliRegistry* registry) : registry_(registry) {
        cli_registry_lock(registry_);
    }
    ~RegistryLock() { cli_registry_unlock(registry_); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

  private:
    CliRegistry* registry_;
};

}  // namespace

extern "C" {

CliRegistry* cli_registry_alloc(void) {
    auto* registry = static_cast<CliRegistry*>(malloc(sizeof(CliRegistry)));
    // `malloc` runs no constructors, so the dictionary is set up by hand before its first use.
    registry->commands.init();
    // Recursive, so a thread that holds the lock to walk the commands can still look one up, which
    // takes the lock again.
    registry->mutex = qoro_mutex_alloc(QoroMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    qoro_check(registry != nullptr);
    // Waits out a lister still walking it; a mutex is never freed while held.
    qoro_check(qoro_mutex_acquire(registry->mutex, QoroWaitForever) == QoroStatusOk);
    qoro_check(qoro_mutex_release(registry->mutex) == QoroStatusOk);
    qoro_mutex_free(registry->mutex);
    // The entries hold plain pointers to their semaphores, so these are freed before the
    // dictionary is cleared.
    for (auto& entry : registry->commands) {
        if (entry.value.run_semaphore != nullptr) {
            qoro_semaphore_free(entry.value.run_semaphore);
        }
    }
    registry->commands.clear();
    free(registry);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size) {
    qoro_check(registry != nullptr);
    qoro_check(name != nullptr);
    qoro_check(callback != nullptr);
    qoro_check(!((flags & CliCommandFlagUseShellThread) != 0 &&
                 (flags & CliCommandFlagDontAttachStdio) != 0));
    qoro_check(strchr(name, ' ') == nullptr);

    QoroSemaphore* run_semaphore = nullptr;
    if ((flags & CliCommandFlagExclusive) != 0) {
        // Count 1 of at most 1: the first run can take it at once, and a second has to wait for
        // its return or give up.
        run_semaphore = qoro_semaphore_alloc(1, 1);
    }
    RegistryLock lock(registry);
    // An existing name gives back its old entry, whose semaphore is freed before the entry is
    // overwritten. A new entry must come back with a null semaphore for the test below to hold.
    CliRegistryCommand* entry = registry->commands.get_or_insert(name);
    // Entries are replaced only while commands are registered at start, never while one runs.
    if (entry->run_semaphore != nullptr) {
        qoro_semaphore_free(entry->run_semaphore);
    }
    *entry = {context, callback, flags, stack_size, run_semaphore};
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kDefaultStackSize);
}

// The entry is copied while the lock is held, so the caller can read its copy after the lock is
// released.
bool cli_registry_get_command(CliRegistry* registry, QoroString* command,
                              CliRegistryCommand* result) {
    checked(registry);
    qoro_check(command != nullptr && result != nullptr);
    RegistryLock lock(registry);
    const CliRegistryCommand* entry = registry->commands.find(qoro_string_get_cstr(command));
    if (entry == nullptr) {
        return false;
    }
    *result = *entry;
    return true;
}

void cli_registry_lock(CliRegistry* registry) {
    qoro_check(qoro_mutex_acquire(checked(registry)->mutex, QoroWaitForever) == QoroStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    qoro_check(qoro_mutex_release(checked(registry)->mutex) == QoroStatusOk);
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    qoro_check(cmd != nullptr);
    qoro_check(usage != nullptr);
    if (arg == nullptr) {
        printf("usage: %s %s", cmd, usage);
    } else {
        printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
    }
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side) {
    // Tested first, so a broken pipe counts as a stop even when bytes are still waiting in it.
    if (pipe_state(side) == PipeStateBroken) {
        return true;
    }
    // Returns before the read below, which would otherwise block until input came; a command can
    // therefore poll this in its loop.
    if (pipe_bytes_available(side) == 0) {
        return false;
    }
    char c = 0;
    // The waiting bytes were counted on `side`, but the read is from the thread's standard input.
    // The two must be the same stream, or this may wait forever. A failed read means stop only if
    // the pipe has broken by then.
    if (qoro_thread_stdin_read(&c, 1, QoroWaitForever) != 1) {
        return pipe_state(side) == PipeStateBroken;
    }
    return c == kEtx;
}

}  // extern "C"

// Takes no lock: the caller holds it for as long as it uses the dictionary.
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    return &checked(registry)->commands;
}
