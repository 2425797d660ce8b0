/*
 * Picks one server out of a comma-separated list by asking for their status over HTTP, in the
 * order given. ask() reduces an answer to an Offer, and choose() stops at the first free writer
 * that fits, so later servers are then not contacted. Otherwise the collected offers are compared
 * by queue length.
 */
#include "ServerChoice.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "Connection.h"
#include "ExitCode.h"
#include "ServerAddress.h"

namespace {

struct Offer {
    std::string server;
    bool freeWriter = false;
    size_t waiting = 0;
};

// A writer that lists no media counts as one for CD-R only.
bool fits(const nlohmann::json& writer, const std::string& medium)
{
    if (!writer.contains("media"))
        return medium == "CD-R";
    for (const auto& m : writer["media"])
        if (m.is_string() && m.get<std::string>() == medium)
            return true;
    return false;
}

// What one server offers; false when it cannot be asked.
bool ask(const std::string& server, const Options& options, Offer& offer)
{
    std::optional<ServerAddress> address = ServerAddress::parse(server);
    if (!address)
        return false;
    try {
        Connection connection = Connection::open(*address, std::chrono::seconds(options.connectTimeout));
        // With HTTP/1.0 the server closes after its answer, so the end of the stream is the end of
        // the body.
        connection.sendAll("GET /api/v1/status HTTP/1.0\r\nHost: " + address->host + "\r\n\r\n");
        std::string answer = connection.readAll(std::chrono::seconds(options.connectTimeout));
        size_t body = answer.find("\r\n\r\n");
        if (answer.compare(0, 12, "HTTP/1.0 200") != 0 || body == std::string::npos)
            return false;
        // The 4 skips the empty line after the headers. With false as last argument, bad JSON
        // gives a discarded value instead of an exception.
        nlohmann::json status = nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
        if (status.is_discarded() || !status.contains("writers"))
            return false;
        offer.server = server;
        for (const auto& writer : status["writers"])
            if (writer.value("state", "") == "free" && fits(writer, options.medium))
                offer.freeWriter = true;
        // Without a queue list waiting stays 0, which ranks as the shortest queue.
        if (status.contains("queues") && status["queues"].contains("writers"))
            offer.waiting = status["queues"]["writers"].size();
        return true;
    } catch (const ClientError& e) {
        if (options.verbose)
            std::fprintf(stderr, "zorvel-burn: %s\n", e.what());
        return false;
    }
}

}  // namespace

std::vector<std::string> ServerChoice::split(const std::string& servers)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // With <= an empty text still gives one empty part, and "a," gives "a" and "".
    while (start <= servers.size()) {
        size_t comma = servers.find(',', start);
        if (comma == std::string::npos)
            comma = servers.size();
        parts.push_back(servers.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

std::string ServerChoice::choose(const Options& options)
{
    std::vector<std::string> servers = split(options.server);
    // A single server is returned without being asked.
    if (servers.size() == 1)
        return servers[0];
    std::vector<Offer> offers;
    for (const std::string& server : servers) {
        Offer offer;
        if (ask(server, options, offer)) {
            if (offer.freeWriter)
                return server;
            offers.push_back(offer);
        }
    }
    if (offers.empty())
        throw ClientError(exitConnection, "none of the servers " + options.server + " answers");
    const Offer* best = &offers[0];
    // The strict comparison leaves ties to the server named earlier: queues of 2, 1 and 1 choose
    // the second.
    for (const Offer& offer : offers)
        if (offer.waiting < best->waiting)
            best = &offer;
    return best->server;
}
