#pragma once

#include <sys/socket.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/LineConnection.h"
#include "support/TempDir.h"
#include "config/Config.h"
#include "lang/Log.h"
#include "protocol/Server.h"

// A configuration in a temporary folder, installed for the test, with the log written
// to a file there; and protocol sessions served on one end of a socketpair.
class ProtocolHarness {
public:
    // Extra configuration lines follow folders of the temporary directory.
    explicit ProtocolHarness(const std::vector<std::string>& configLines = {})
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::string text = "logDir = " + dir.makeDir("log") + "\n" + "homeDir = " + dir.makeDir("home") + "\n"
                           + "exportDir = " + dir.makeDir("export") + "\n" + "logLevel = 4\n";
        for (const std::string& line : configLines)
            text += line + "\n";
        dir.write("etc/config", text);
        Config::install(std::make_unique<Config>(String(dir.file("etc/config"))));
        Log::get().openFile(String(logFile()));
    }

    ~ProtocolHarness()
    {
        Log::get().close();
        Config::install(nullptr);
    }

    Config& config() { return Config::get(); }
    std::string logFile() const { return dir.file("daemon.log"); }
    std::string log() const { return readFile(logFile()); }

    // One session: constructed (greeting sent) here, its command loop on a thread.
    struct Connection {
        std::unique_ptr<Server> server;
        LineConnection client{-1};
        std::vector<std::string> greeting;
        std::thread loop;

        std::vector<std::string> command(const std::string& line) { return client.command(line); }
        // Ends the client's input and waits for the command loop; afterwards the
        // server's state may be examined.
        void finish()
        {
            if (loop.joinable()) {
                client.shutdownWrite();
                loop.join();
            }
        }
        ~Connection()
        {
            finish();
            server.reset();
        }
    };

    std::unique_ptr<Connection> connect()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        auto connection = std::make_unique<Connection>();
        connection->client = LineConnection(fds[0]);
        serverFds_.push_back(Fd(fds[1]));
        connection->server = std::make_unique<Server>(fds[1]);
        connection->greeting = connection->client.readReply();
        Server* server = connection->server.get();
        connection->loop = std::thread([server] { server->run(); });
        return connection;
    }

    TempDir dir{"zorvel-protocol"};

private:
    // The server side of each socketpair, closed with the harness (a Socket's job in
    // the daemon).
    std::vector<Fd> serverFds_;
};
