/*
 * Carries the client's half of a line protocol over one Connection. start() comes first: it
 * switches the server over and stores the greeting. After that a command is built by line(), sent
 * by sendLine() and answered through readReply(), and call() joins the three. ServerLine decides
 * which line ends an exchange, so a reply left unread would be taken for the answer to the next
 * command.
 */
#include "ProtocolClient.h"

#include <cstdlib>

#include "ExitCode.h"
#include "ServerLine.h"

// The fallback also covers a capability that was sent without a value. strtol stops at the first
// character that is no digit, so "8" and "8x" both give 8.
int Greeting::number(const std::string& capability, int fallback) const
{
    auto it = values.find(capability);
    if (it == values.end() || it->second.empty())
        return fallback;
    char* end = nullptr;
    long value = std::strtol(it->second.c_str(), &end, 10);
    // When nothing was converted, end still points at the start; that tells text without digits
    // from a real 0.
    return end == it->second.c_str() ? fallback : static_cast<int>(value);
}

Greeting Greeting::parse(const std::vector<std::string>& lines)
{
    Greeting g;
    bool first = true;
    for (const std::string& raw : lines) {
        ServerLine l = ServerLine::parse(raw);
        if (l.kind == ServerLine::Kind::Info) {
            if (first)
                g.version = l.text;
            else
                g.messages.push_back(l.text);
            first = false;
        } else if (l.kind == ServerLine::Kind::Hint) {
            // "maxSpeed 8" splits at index 8 into the word "maxSpeed" and the value "8". For "mp3"
            // the search gives npos, so substr takes the whole text and the value stays empty. A
            // repeated word is listed twice, but its later value wins.
            size_t blank = l.text.find(' ');
            std::string word = l.text.substr(0, blank);
            g.capabilities.push_back(word);
            g.values[word] = blank == std::string::npos ? "" : l.text.substr(blank + 1);
        } else if (l.final()) {
            g.accepted = l.kind == ServerLine::Kind::Ok;
            g.finalText = l.text;
        }
    }
    return g;
}

std::vector<std::string> Reply::hints() const
{
    std::vector<std::string> texts;
    for (const std::string& raw : lines) {
        ServerLine l = ServerLine::parse(raw);
        if (l.kind == ServerLine::Kind::Hint)
            texts.push_back(l.text);
    }
    return texts;
}

const Greeting& ProtocolClient::start(std::chrono::milliseconds timeout)
{
    connection_.sendAll("QRLP\n");
    std::vector<std::string> lines;
    for (;;) {
        std::string text;
        Connection::Read r = connection_.readLine(text, timeout, true);
        if (r == Connection::Read::Interrupted)
            throw ClientError(exitCancelled, "cancelled");
        if (r == Connection::Read::Timeout)
            throw ClientError(exitConnection, "the server sent no greeting in time");
        if (r != Connection::Read::Line)
            throw ClientError(exitConnection, "the server closed the connection before its greeting");
        lines.push_back(text);
        // The final line is stored before this test because Greeting::parse takes accepted and
        // finalText from it. A refusal is not thrown here; the caller has to look at accepted.
        if (ServerLine::parse(text).final())
            break;
    }
    greeting_ = Greeting::parse(lines);
    return greeting_;
}

std::string ProtocolClient::line(const std::string& word, const std::vector<std::string>& args) const
{
    std::string text = word;
    for (const std::string& arg : args) {
        // The server splits at blanks: an empty word would vanish and shift the rest.
        if (arg.empty())
            throw ClientError(exitUsage, "the command \"" + word + "\" cannot carry an empty argument");
        text += " " + encode(arg);
    }
    // Measured on the finished text, after encoding and without the LF that sendLine() adds: 1023
    // characters pass, 1024 throw.
    if (text.size() > maxLineLength)
        throw ClientError(exitLocal, "the command \"" + word + "\" would be " + std::to_string(text.size()) +
                                         " characters long; the server reads at most " + std::to_string(maxLineLength));
    return text;
}

void ProtocolClient::sendLine(const std::string& text)
{
    connection_.sendAll(text + "\n");
}

void ProtocolClient::sendBytes(const char* data, size_t size)
{
    connection_.sendAll(data, size);
}

// An ERR comes back as a Reply with ok false; only a failed read throws. The final line goes into
// text alone, neither into lines nor to onLine.
Reply ProtocolClient::readReply(const LineHandler& onLine, std::chrono::milliseconds timeout)
{
    Reply reply;
    for (;;) {
        std::string text;
        Connection::Read r = connection_.readLine(text, timeout, true);
        if (r == Connection::Read::Interrupted)
            throw ClientError(exitCancelled, "cancelled");
        if (r == Connection::Read::Timeout)
            throw ClientError(exitConnection, "the server did not answer in time");
        if (r != Connection::Read::Line)
            throw ClientError(exitConnection, "the server closed the connection");
        ServerLine l = ServerLine::parse(text);
        if (l.final()) {
            reply.ok = l.kind == ServerLine::Kind::Ok;
            reply.text = l.text;
            return reply;
        }
        // Kept with its tag, because Reply::hints() parses these lines again.
        reply.lines.push_back(text);
        // Calling an empty std::function would throw, and call() passes one by default.
        if (onLine)
            onLine(text);
    }
}

Reply ProtocolClient::call(const std::string& word, const std::vector<std::string>& args, const LineHandler& onLine)
{
    sendLine(line(word, args));
    return readReply(onLine);
}

void ProtocolClient::quit()
{
    try {
        if (connection_.isOpen()) {
            sendLine("quit");
            std::string ignored;
            // The reply, then the server's close: after it the server no longer counts
            // this session, which a status page fetched next would otherwise still show.
            const auto wait = std::chrono::milliseconds(2000);
            // The wait applies to each read anew, and any result other than a line ends the loop.
            if (connection_.readLine(ignored, wait) == Connection::Read::Line)
                while (connection_.readLine(ignored, wait) == Connection::Read::Line) {
                }
        }
    } catch (const ClientError&) {
        // The server may already be gone; nothing is lost.
    }
    connection_.close();
}
