/*
 * Asks the server about jobs and turns the hint lines of its reply into events. Both commands open
 * a session, connect, prepare, send one request through require() and close at the end. listJobs()
 * reports one event per line, while showJob() gathers all its lines into a single event.
 */
#include "JobCommands.h"

#include <cstdlib>

#include "ServerSession.h"

namespace Commands {

namespace {

// The words of a line up to count - 1; the last one takes the rest of the line.
std::vector<std::string> splitWords(const std::string& line, size_t count)
{
    // Splits at single blanks: "7 burn all done" with a count of 3 gives "7", "burn" and "all
    // done". Fewer words come back when the line runs out of blanks, so callers check the size
    // before indexing.
    std::vector<std::string> words;
    size_t at = 0;
    while (words.size() + 1 < count) {
        size_t blank = line.find(' ', at);
        if (blank == std::string::npos)
            break;
        words.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    words.push_back(at <= line.size() ? line.substr(at) : "");
    return words;
}

// "-" is a time the job never reached.
void setTime(Event& e, const char* key, const std::string& word)
{
    // The field is then left unset, so a reader can tell a missing time from a time of 0.
    if (word != "-")
        e.set(key, std::atoll(word.c_str()));
}

}  // namespace

void listJobs(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    s.prepare();
    Reply reply = s.require("the server refused to list the jobs", "listJobs", {std::to_string(o.limit)});
    int listed = 0;
    for (const std::string& hint : reply.hints()) {
        // "<id> <kind> <state> <requested> <ended> <bytes> <result>"
        std::vector<std::string> w = splitWords(hint, 7);
        // A line with too few words is skipped and not counted, so if no line is usable the "none"
        // result below is reported.
        if (w.size() < 7)
            continue;
        Event e("job");
        e.set("id", std::atoll(w[0].c_str())).set("kind", w[1]).set("state", w[2]);
        setTime(e, "requested", w[3]);
        setTime(e, "ended", w[4]);
        e.set("bytes", std::atoll(w[5].c_str())).set("result", w[6]);
        reporter.report(e);
        ++listed;
    }
    if (listed == 0)
        reporter.report(Event("result").set("operation", "Jobs").set("ok", true).set("text", "none").set(
            "message", "The server holds no jobs of " + o.user + "."));
    s.close();
}

void showJob(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    s.prepare();
    Reply reply = s.require("the server refused to show job " + o.args[0], "showJob", {o.args[0]});
    Event e("job-detail");
    for (const std::string& hint : reply.hints()) {
        // Each line is a key and its value; splitting in two keeps any blanks inside the value.
        std::vector<std::string> w = splitWords(hint, 2);
        if (w.size() < 2)
            continue;
        const std::string& key = w[0];
        if (key == "manifest") {
            // "<files> <bytes> <yes|no> <sha256>"
            std::vector<std::string> m = splitWords(w[1], 4);
            if (m.size() == 4) {
                e.set("manifest_files", std::atoll(m[0].c_str())).set("manifest_bytes", std::atoll(m[1].c_str()));
                e.set("manifest_on_disc", m[2] == "yes").set("manifest_sha256", m[3]);
            }
        } else if (key == "id" || key == "bytes" || key == "copies" || key == "checked" || key == "capacity") {
            if (w[1] != "-")
                e.set(key, std::atoll(w[1].c_str()));
        } else if (key == "requested" || key == "started" || key == "ended") {
            setTime(e, key.c_str(), w[1]);
        } else {
            // A key not known here is passed on as text under its own name.
            e.set(key, w[1]);
        }
    }
    reporter.report(e);
    s.close();
}

}  // namespace Commands
