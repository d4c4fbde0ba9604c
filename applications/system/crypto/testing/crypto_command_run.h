// The command "crypto" run by a test in a firmware thread.
#pragma once

#include <string>

#include "crypto_command.h"
#include "qoro/core/qoro_string.h"
#include "qoro/core/qoro_thread.h"

// Runs "crypto <arguments>" in the calling firmware thread and returns what it printed.
inline std::string run_crypto(const std::string& arguments) {
    static std::string text;
    text.clear();
    qoro_thread_set_stdout_callback(
        [](const char* data, size_t size, void*) { text.append(data, size); }, nullptr);
    QoroString* args = qoro_string_alloc_set_str(arguments.c_str());
    crypto_command(nullptr, args, nullptr);
    qoro_thread_stdout_flush();
    qoro_thread_set_stdout_callback(nullptr, nullptr);
    qoro_string_free(args);
    return text;
}
