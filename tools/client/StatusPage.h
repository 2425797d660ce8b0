// The writers, readers, connections and spool of the server, read from the status
// page that the same port serves over HTTP: the writer protocol has no request
// for them.
#pragma once

#include <string>
#include <vector>

#include "ServerAddress.h"

struct StatusPage {
    struct Device {
        int number = 0;
        std::string type;
        std::string state;   // "free", "reserved by ...", "writing (cdrecord)", ...
        std::string detail;  // "42%", the time left of a reservation, or ""
    };
    // A client that waits for a writer or a session slot.
    struct Waiter {
        std::string waitsFor;  // "writer" or "session"
        int rank = 0;
        std::string client;    // "tag@peer", or "anonymous"
        std::string since;     // "HH:MM:SS (HH:MM:SS)": the time and how long ago
    };
    std::vector<Device> writers;
    std::vector<Device> readers;
    std::vector<Waiter> waiting;
    int connections = -1, maxConnections = -1;
    int projects = -1, maxProjects = -1;
    std::string spoolProjects, perProject, spoolUsed, spoolMax;  // as the page shows them
    bool found() const { return !writers.empty() || connections >= 0 || !spoolUsed.empty(); }

    // The table rows of a status page in HTML, sorted into what they show.
    static StatusPage parse(const std::string& html);
    // GET /status.html; throws ClientError(exitConnection) when there is no page.
    static StatusPage fetch(const ServerAddress& address, int timeoutSeconds);
    // The cells of every table row, tags removed, entities decoded, blanks trimmed.
    static std::vector<std::vector<std::string>> rows(const std::string& html);
};
