/*
 * Makes HTTP requests to a local port and turns the answers into values a test can check, with
 * helpers for URL encoding, the Basic authorization line and promtool's check of a metrics text.
 * request() and events() share one path: connect, build the request, send it, collect bytes
 * through readSome(). request() reads to the end before it splits the answer, while events() cuts
 * the stream into blocks as they arrive and lets its callback end the reading. A failed connection
 * raises no error here: it shows as status 0 or an empty list.
 */
#include "HttpClient.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "Network.h"
#include "TempDir.h"

extern char** environ;

namespace {

void sendAll(int fd, const std::string& bytes)
{
    // send may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns a
    // closed connection into an error instead of a SIGPIPE that would end the test; the caller is
    // not told and can see it only in the answer.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads what arrives within the time; false at the end of input or on a timeout.
bool readSome(int fd, std::string& into, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void parseHead(const std::string& head, HttpAnswer& answer)
{
    std::size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // For HTTP/1.1 200 OK the first space is at 8, so atoi reads from 9 and stops after 200.
    if (statusLine.size() > 12 && statusLine.compare(0, 5, "HTTP/") == 0)
        answer.status = std::atoi(statusLine.c_str() + statusLine.find(' ') + 1);
    std::size_t start = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(start, end - start);
        std::size_t colon = line.find(':');
        // Lines without a colon are skipped, and a repeated header name keeps its last value.
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            answer.headers[lower(line.substr(0, colon))] = value;
        }
        start = end + 2;
    }
}

std::string buildRequest(const std::string& method, const std::string& target, const std::string& body,
                         const std::vector<std::string>& headers, bool plain)
{
    std::string text = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!plain)
        text += "X-Zorvel-Request: 1\r\n";
    for (const std::string& line : headers)
        text += line + "\r\n";
    // POST and PUT send Content-Length: 0 for an empty body, so the server knows that none
    // follows.
    if (!body.empty() || method == "POST" || method == "PUT")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    return text + body;
}

}  // namespace

HttpAnswer HttpClient::request(const std::string& method, const std::string& target, const std::string& body,
                               std::vector<std::string> headers, bool plain) const
{
    headers.insert(headers.end(), defaultHeaders.begin(), defaultHeaders.end());
    HttpAnswer answer;
    int fd = connectLoopback(port_);
    if (fd < 0)
        return answer;
    sendAll(fd, buildRequest(method, target, body, headers, plain));
    // Each round waits up to 60 seconds for more bytes, so the limit is on silence and not on the
    // whole answer.
    while (readSome(fd, answer.raw, 60000)) {
    }
    ::close(fd);
    std::size_t headEnd = answer.raw.find("\r\n\r\n");
    // An interim "100 Continue" comes before the answer.
    std::size_t start = 0;
    // Example: HTTP/1.1 100 Continue has 21 characters, so headEnd is 21 and start becomes 25, the
    // first character of the next head.
    while (headEnd != std::string::npos && answer.raw.compare(start, 12, "HTTP/1.1 100") == 0) {
        start = headEnd + 4;
        headEnd = answer.raw.find("\r\n\r\n", start);
    }
    // Without a complete head the status stays 0, but raw still holds what arrived.
    if (headEnd == std::string::npos)
        return answer;
    parseHead(answer.raw.substr(start, headEnd - start), answer);
    answer.body = answer.raw.substr(headEnd + 4);
    return answer;
}

std::vector<std::string> HttpClient::events(const std::string& target,
                                            const std::function<bool(const std::string&, const std::string&)>& onEvent,
                                            std::vector<std::string> headers, std::chrono::milliseconds timeout) const
{
    headers.insert(headers.end(), defaultHeaders.begin(), defaultHeaders.end());
    std::vector<std::string> names;
    int fd = connectLoopback(port_);
    if (fd < 0)
        return names;
    sendAll(fd, buildRequest("GET", target, "", headers, false));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string buffer;
    bool headSeen = false;
    bool going = true;
    while (going && std::chrono::steady_clock::now() < deadline) {
        // Waits in steps of one second so that the deadline is checked on a quiet stream too. A
        // closed stream stays readable, so the poll without waiting reports it; after a quiet
        // second that poll returns 0 and the loop goes on.
        if (!readSome(fd, buffer, 1000)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0)
                break;  // the end of the stream
            continue;
        }
        if (!headSeen) {
            std::size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            buffer.erase(0, end + 4);
            headSeen = true;
        }
        // One read can bring several events or only part of one; the unfinished rest stays in
        // buffer for the next read.
        for (std::size_t end; going && (end = buffer.find("\n\n")) != std::string::npos;) {
            std::string block = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            std::string name = "message", data;
            std::size_t start = 0;
            while (start < block.size()) {
                std::size_t lineEnd = block.find('\n', start);
                if (lineEnd == std::string::npos)
                    lineEnd = block.size();
                std::string line = block.substr(start, lineEnd - start);
                if (line.compare(0, 7, "event: ") == 0)
                    name = line.substr(7);
                else if (line.compare(0, 6, "data: ") == 0)
                    data += line.substr(6);
                start = lineEnd + 1;
            }
            // Blocks that begin with a colon are comments, often sent as keep-alives; they reach
            // neither the callback nor names.
            if (block.empty() || block[0] == ':')
                continue;
            // Stored before the callback runs, so the event that stops the reading is in the
            // result as well. Blocks still in buffer are then dropped.
            names.push_back(name);
            going = onEvent(name, data);
        }
    }
    ::close(fd);
    return names;
}

std::string urlEncode(const std::string& text, bool keepSlash)
{
    std::string out;
    // Works on bytes: "a b/c" becomes a%20b/c, or a%20b%2Fc without keepSlash, and a letter that
    // takes two bytes in UTF-8 gets two escapes.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::pair<int, std::string> promtoolCheck(const std::string& metrics)
{
    TempDir dir("zorvel-promtool");
    std::string input = dir.write("metrics", metrics);
    std::string output = dir.file("output");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added: descriptor 1 is the output file by now, so
    // error messages land there too.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> words{"promtool", "check", "metrics"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int failed = ::posix_spawnp(&pid, "promtool", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return {-1, "promtool cannot be started"};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(output)};
}


std::string basicAuthorization(const std::string& user, const std::string& password)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    // count says how many low bits of bits are still to be written. Older bits fall off the top,
    // which unsigned arithmetic allows, and the mask 63 cuts out six at a time.
    unsigned int bits = 0;
    int count = 0;
    for (unsigned char c : in) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 63];
        }
    }
    // Example: user a with no password gives the two bytes of "a:". Their first 12 bits become Y
    // and T, the 4 left over are shifted by 2 and become o, and one = fills up to YTo=.
    if (count > 0)
        out += alphabet[(bits << (6 - count)) & 63];
    while (out.size() % 4 != 0)
        out += '=';
    return "Authorization: Basic " + out;
}
