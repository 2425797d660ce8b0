// Exit statuses of zorvel-burn and the one error type that carries them to main().
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

enum ExitCode {
    exitOk = 0,
    exitLocal = 1,       // a local file or terminal problem
    exitUsage = 2,       // bad command line
    exitConnection = 3,  // the server cannot be reached or the connection broke
    exitRefused = 4,     // the server answered ERR to a request
    exitBurnFailed = 5,  // the server answered ERR to a burn, blank or copy
    exitCancelled = 130  // the user pressed Ctrl-C
};

class ClientError : public std::runtime_error {
public:
    ClientError(ExitCode code, const std::string& message, std::string advice = "")
        : std::runtime_error(message), code_(code), advice_(std::move(advice))
    {
    }
    ExitCode code() const { return code_; }
    // One line on what to do about it; "" when there is nothing to say.
    const std::string& advice() const { return advice_; }
    // The word the JSON error event uses for the code.
    const char* kind() const;

private:
    ExitCode code_;
    std::string advice_;
};

inline const char* ClientError::kind() const
{
    switch (code_) {
    case exitUsage: return "usage";
    case exitConnection: return "connection";
    case exitRefused: return "refused";
    case exitBurnFailed: return "burn";
    case exitCancelled: return "cancelled";
    default: return "local";
    }
}
