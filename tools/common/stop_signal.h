// Ctrl-C and SIGTERM for a host program: blocked in every thread and taken
// by one thread of their own, which calls `on_stop` once. Call it before
// starting any other thread, so that they all inherit the mask.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <functional>
#include <thread>

inline void start_stop_signal_thread(std::function<void()> on_stop) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, on_stop = std::move(on_stop)] {
        int signal_number = 0;
        sigwait(&set, &signal_number);
        on_stop();
    }).detach();
}
