// One connection as the commands use it: connect and greet, declare protocol
// version 4, name the client, log in, and turn refusals into errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Event.h"
#include "Options.h"
#include "ProtocolClient.h"
#include "ServerAddress.h"

class ServerSession {
public:
    ServerSession(const Options& options, Reporter& reporter);
    ~ServerSession();

    // Connects, reads the greeting and reports it. Throws ClientError(exitConnection)
    // or, when the greeting ends with ERR, ClientError(exitRefused).
    void connect();
    // setProtocol 4, "system" and "user"; then "login" when an account is given
    // (asking for its password) or, for anonymous use, checks that the server allows it.
    void prepare();

    // Sends a command and returns its reply; ERR becomes ClientError(exitRefused)
    // with "<what>: <server text>".
    Reply require(const std::string& what, const std::string& word, const std::vector<std::string>& args = {});

    ProtocolClient& client() { return *client_; }
    const Greeting& greeting() const { return client_->greeting(); }
    const ServerAddress& address() const { return address_; }
    bool loggedIn() const { return loggedIn_; }

    // Leaves with "quit" (a connection that a burn left to the server is only closed).
    void close(bool sayQuit = true);

private:
    const Options& options_;
    Reporter& reporter_;
    ServerAddress address_;
    std::unique_ptr<ProtocolClient> client_;
    bool loggedIn_ = false;
};
