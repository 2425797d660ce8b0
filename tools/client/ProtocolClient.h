// The writer protocol from the client's side: the switch with "QRLP", the
// greeting with its capabilities, commands with encoded arguments and their
// replies (any intermediate lines, then one final "OK" or "ERR" line).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Connection.h"
#include "NameCodec.h"

struct Greeting {
    std::string version;                          // "Zorvel 1.0.0", the first INFO line
    std::vector<std::string> capabilities;        // the HINT words, in order ("mp3", "maxSpeed", ...)
    std::map<std::string, std::string> values;    // their values ("maxSpeed" -> "8"); "" when none
    std::vector<std::string> messages;            // the other INFO lines (the greeting file)
    bool accepted = false;
    std::string finalText;                        // "connected", or the refusal

    bool has(const std::string& capability) const { return values.count(capability) > 0; }
    // The number after a capability word, or fallback.
    int number(const std::string& capability, int fallback) const;
    static Greeting parse(const std::vector<std::string>& lines);
};

struct Reply {
    bool ok = false;
    std::string text;                  // after "OK " or "ERR "
    std::vector<std::string> lines;    // intermediate lines, tags included
    // The texts of the intermediate "HINT" lines.
    std::vector<std::string> hints() const;
};

class ProtocolClient {
public:
    // The server reads a command line of at most this many characters (without LF).
    static constexpr size_t maxLineLength = 1023;
    using LineHandler = std::function<void(const std::string& line)>;

    ProtocolClient(Connection connection, NameCodec::Mode mode) : connection_(std::move(connection)), mode_(mode) {}

    // Sends "QRLP" and its line end in one write and reads the greeting to its
    // final line. Throws ClientError(exitConnection) when no greeting comes.
    const Greeting& start(std::chrono::milliseconds timeout);
    const Greeting& greeting() const { return greeting_; }

    // The command line for a word and its arguments, each encoded. Throws
    // ClientError(exitLocal) when the line is longer than the server reads.
    std::string line(const std::string& word, const std::vector<std::string>& args) const;
    // Sends a command and waits for its reply; intermediate lines also go to onLine.
    Reply call(const std::string& word, const std::vector<std::string>& args = {}, const LineHandler& onLine = {});

    // Both throw ClientError(exitCancelled) when Ctrl-C is pending.
    void sendLine(const std::string& line);
    void sendBytes(const char* data, size_t size);
    // Reads up to the next final line. Throws ClientError(exitConnection) when the
    // connection ends first, ClientError(exitCancelled) on Ctrl-C.
    Reply readReply(const LineHandler& onLine = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

    Connection& connection() { return connection_; }
    NameCodec::Mode mode() const { return mode_; }
    void setMode(NameCodec::Mode mode) { mode_ = mode; }
    std::string encode(const std::string& text) const { return NameCodec::encodeArgument(text, mode_); }

    // "quit", without caring whether the server still answers.
    void quit();

private:
    Connection connection_;
    NameCodec::Mode mode_;
    Greeting greeting_;
};
