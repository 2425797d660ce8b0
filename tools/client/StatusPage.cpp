/*
 * Reads the server's status page over HTTP and sorts the cells of its tables into a StatusPage.
 * The path runs from fetch, which gets the response and cuts off the headers, to parse, which
 * takes the table cells from rows; rows cuts them out of the HTML and cleans each with cellText. A
 * row is recognised by its number of cells and their wording alone, so the cases in parse depend
 * on their order, and a row that fits none of them is dropped.
 */
#include "StatusPage.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "Connection.h"
#include "ExitCode.h"
#include "NameCodec.h"

namespace {

// Changes the text byte for byte, so an offset found in the lowered copy is also valid in the
// original; rows depends on this. The cast to unsigned char is needed because std::tolower is
// undefined for other negative values.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

std::string cellText(const std::string& html)
{
    std::string text;
    bool inTag = false;
    for (size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
        } else if (!inTag) {
            // A decoded entity is appended as text and not looked at again, so "&lt;td&gt;" gives
            // "<td>" and starts no tag. An unknown entity, or an ampersand without a semicolon,
            // stays as it is written.
            if (c == '&') {
                size_t semi = html.find(';', i);
                std::string entity = semi == std::string::npos ? "" : html.substr(i + 1, semi - i - 1);
                static const std::pair<const char*, const char*> entities[] = {
                    {"nbsp", " "}, {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}};
                bool known = false;
                if (entity.size() > 1 && entity[0] == '#') {
                    bool hex = entity[1] == 'x' || entity[1] == 'X';
                    char* end = nullptr;
                    // For "&#x41;" the digits start at index 2 and base 16 gives 65; for "&#65;"
                    // they start at index 1 and base 10 gives the same. Trailing characters or a
                    // code outside 1 to 65535 leave the entity undecoded.
                    long code = std::strtol(entity.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
                    if (end != nullptr && *end == '\0' && code > 0 && code <= 0xFFFF) {
                        text += NameCodec::utf8(static_cast<unsigned>(code));
                        // Stops on the semicolon; the loop's own increment steps past it.
                        i = semi;
                        continue;
                    }
                }
                for (const auto& [name, value] : entities) {
                    if (entity == name) {
                        text += value;
                        i = semi;
                        known = true;
                        break;
                    }
                }
                if (known)
                    continue;
            }
            text += (c == '\n' || c == '\t' || c == '\r') ? ' ' : c;
        }
    }
    return trim(text);
}

bool isNumber(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool startsWithState(const std::string& text)
{
    static const char* const states[] = {"free", "reserved", "blanking", "creating image", "writing", "fixating",
                                         "verifying", "reading"};
    std::string l = lower(text);
    for (const char* s : states)
        if (l.rfind(s, 0) == 0)
            return true;
    // An empty state passes too, so a device row with a blank state cell is kept.
    return l.empty();
}

}  // namespace

std::vector<std::vector<std::string>> StatusPage::rows(const std::string& html)
{
    std::vector<std::vector<std::string>> result;
    std::string l = lower(html);
    size_t at = 0;
    for (;;) {
        size_t tr = l.find("<tr", at);
        if (tr == std::string::npos)
            break;
        size_t end = l.find("</tr", tr);
        size_t next = l.find("<tr", tr + 3);
        // A row without an end tag of its own stops at the next row, or at the end of the page
        // when there is none.
        if (end == std::string::npos || (next != std::string::npos && next < end))
            end = next == std::string::npos ? l.size() : next;
        std::vector<std::string> cells;
        size_t c = tr;
        for (;;) {
            size_t td = l.find("<td", c);
            if (td == std::string::npos || td >= end)
                break;
            size_t open = l.find('>', td);
            if (open == std::string::npos || open >= end)
                break;
            size_t close = l.find("</td", open);
            size_t nextTd = l.find("<td", open);
            size_t stop = std::min(close == std::string::npos ? end : close, nextTd == std::string::npos ? end : nextTd);
            stop = std::min(stop, end);
            // Cut from the original text, as the lowered copy serves only the search. An empty
            // cell is kept as "", because parse counts the cells.
            cells.push_back(cellText(html.substr(open + 1, stop - open - 1)));
            c = stop;
        }
        // A row of header cells alone has no "<td" and is left out, so parse can read cells[0] of
        // each row it gets.
        if (!cells.empty())
            result.push_back(cells);
        at = end;
    }
    return result;
}

StatusPage StatusPage::parse(const std::string& html)
{
    StatusPage page;
    for (const std::vector<std::string>& cells : rows(html)) {
        std::string first = lower(cells[0]);
        if (cells.size() == 3 && first == "connections") {
            page.connections = std::atoi(cells[1].c_str());
            page.maxConnections = std::atoi(cells[2].c_str());
        } else if (cells.size() == 3 && first == "projects") {
            page.projects = std::atoi(cells[1].c_str());
            page.maxProjects = std::atoi(cells[2].c_str());
        } else if (cells.size() == 2 && lower(cells[1]).find("per project") != std::string::npos) {
            // This case must come before the next one: "100 MB per project" also contains "mb",
            // and only a filled perProject lets a later pair of MB cells count as the spool's use
            // and limit.
            page.spoolProjects = cells[0];
            page.perProject = cells[1];
        } else if (cells.size() == 2 && lower(cells[0]).find("mb") != std::string::npos &&
                   lower(cells[1]).find("mb") != std::string::npos && !page.perProject.empty() && page.spoolUsed.empty()) {
            page.spoolUsed = cells[0];
            page.spoolMax = cells[1];
        } else if (cells.size() == 4 && (first == "a writer" || first == "a session slot") && isNumber(cells[1])) {
            page.waiting.push_back({first == "a writer" ? "writer" : "session", std::atoi(cells[1].c_str()), cells[2], cells[3]});
        } else if (cells.size() == 4 && isNumber(cells[0]) && startsWithState(cells[2])) {
            // With a leading number, four cells make a writer and three a reader, which has no
            // detail.
            page.writers.push_back({std::atoi(cells[0].c_str()), cells[1], cells[2], cells[3]});
        } else if (cells.size() == 3 && isNumber(cells[0]) && startsWithState(cells[2])) {
            page.readers.push_back({std::atoi(cells[0].c_str()), cells[1], cells[2], ""});
        }
    }
    return page;
}

StatusPage StatusPage::fetch(const ServerAddress& address, int timeoutSeconds)
{
    std::chrono::milliseconds timeout(timeoutSeconds * 1000);
    Connection connection = Connection::open(address, timeout);
    // The page is asked for in English because parse compares English words. "Connection: close"
    // has the server end the connection after its answer.
    connection.sendAll("GET /status.html HTTP/1.0\r\nHost: " + address.host +
                       "\r\nAccept-Language: en\r\nConnection: close\r\n\r\n");
    std::string response = connection.readAll(timeout);
    size_t lineEnd = response.find('\n');
    std::string statusLine = response.substr(0, lineEnd);
    if (statusLine.find(" 200") == std::string::npos)
        throw ClientError(exitConnection, "the status page answered \"" + trim(statusLine) + "\"");
    size_t body = response.find("\r\n\r\n");
    return parse(body == std::string::npos ? response : response.substr(body + 4));
}
