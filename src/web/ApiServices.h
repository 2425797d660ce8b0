#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "lang/String.h"

// What the HTTP job API takes from the layers beside and above it (the writer
// protocol's accounts and connection numbers, the status page's statistics). The
// daemon's start-up installs them; a missing one makes its calls fail or count zero.
struct ApiServices {
    // Checks an account as the protocol's login does. Returns the account's name as
    // stored; throws the login's texts ("Unknown user.", "Invalid password.",
    // "Cannot open <file>."). The clear password is not kept.
    std::function<String(const String& user, const std::string& clearPassword)> login;
    // The next connection number of the process: queues know waiters by it.
    std::function<int()> nextConnectionNumber;
    // Connections being served: the writer protocol's and the API's; the API adds
    // its own while a request runs.
    std::atomic<int>* connections = nullptr;
    // True while the configuration holds an error.
    std::atomic<bool>* configError = nullptr;

    struct Statistics {
        long long burnsThisRun = 0;
        long long mbThisRun = 0;
        long long burnsBefore = 0;
        long long mbBefore = 0;
    };
    std::function<Statistics()> statistics;

    static void install(ApiServices services);
    // A copy of what is installed.
    static ApiServices get();
};
