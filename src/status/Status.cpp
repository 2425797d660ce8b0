/*
 * Builds the HTML fragments of the status and About pages and holds the process-wide Status.
 * startStatusService installs one if needed, reads the sessions log into the ring of finished
 * rows, and then starts the status server if a port is set. Finished sessions enter through
 * addSessionRow, which the log reader uses too. The builders of live tables first gather the
 * values they show into one inputs object, compare it with what the thread's last text was made
 * of, and render again only when it differs.
 */
#include "status/Status.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "BuildInfo.h"
#include "burn/DeviceStatus.h"
#include "config/Config.h"
#include "config/ToolVersionChecks.h"
#include "io/Sys.h"
#include "io/Thread.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "activity/ActivityLog.h"
#include "protocol/Server.h"
#include "spool/Store.h"
#include "status/LastMade.h"
#include "status/StatusServer.h"
#include "web/PageServer.h"
#include "web/Template.h"

namespace {

const char* const cellStart = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
const char* const cellEnd = "</td>";
// Carries its own quotes, because cells that also need an align attribute append it straight after
// "bgcolor=".
const char* const cellColor = "\"<i18n>colorTableCellBackground</i18n>\"";

// Grows with every row a finished-sessions table gains and with every new table,
// whichever status keeps it.
std::atomic<unsigned long long> sessionRowChanges{0};

// installLock serializes installs only. Readers go through the atomic currentStatus without a
// lock, while installedStatus owns the object it points to.
std::mutex installLock;
std::unique_ptr<Status> installedStatus;
std::atomic<Status*> currentStatus{nullptr};

// The content goes in as it is, so a caller passing text from outside this file runs it through
// Template::escapeHtml first.
template <typename T>
void appendCell(String& text, const T& content)
{
    text.append(cellStart).append(content).append(cellEnd);
}

// Without an installed configuration names are shown, and Config::get is not called.
bool showUsers()
{
    return !Config::isInstalled() || Config::get().showUsers;
}

// A span of seconds as "HH:MM:SS"; a negative one (a clock set back) as 0.
String clockText(long long seconds)
{
    // The minutes are taken modulo 60 but the hours are not, so long spans keep counting: 3725
    // seconds give 01:02:05 and 90000 give 25:00:00.
    if (seconds < 0)
        seconds = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return String(text);
}

// The time of day of a moment, local time, "HH:MM:SS".
String timeOfDay(time_t moment)
{
    struct tm local {};
    // localtime_r fills the caller's own struct; plain localtime shares one buffer between the
    // threads that build pages.
    localtime_r(&moment, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return String(text);
}

// Who holds or waits, as far as the configuration lets the page tell.
String whoText(const String& label)
{
    if (!showUsers())
        return String("<i18n>anonymous</i18n>");
    return Template::escapeHtml(label);
}

// The log keeps a result as one word, blanks turned into "_"; the page shows it
// with its blanks, whether the row was just burned or read back from the log.
String resultText(const String& result)
{
    std::string text = result.str();
    // A result read from the log is the rest of its line, with the newline that fgets keeps.
    // Trimming comes first, then the underscores: "Write_failed" plus a newline becomes "Write
    // failed".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '_')
            c = ' ';
    return String(std::move(text));
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool endsWord(char c) { return isBlank(c) || c == '\n' || c == '\0'; }

// The start of each blank- or tab-separated word of a line.
std::vector<std::size_t> wordStarts(const std::string& line)
{
    // Offsets are returned instead of the words themselves, so that a caller can also take
    // everything from one word to the end of the line. For "ab  cd" the result is 0 and 4; a line
    // of blanks gives an empty list.
    std::vector<std::size_t> starts;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i >= line.size() || line[i] == '\n')
            break;
        starts.push_back(i);
        while (i < line.size() && !endsWord(line[i]))
            ++i;
    }
    return starts;
}

std::string wordAt(const std::string& line, std::size_t start)
{
    // start is expected to be an offset from wordStarts for the same line; the word then runs to
    // the next blank, tab, newline or the end of the text.
    std::size_t end = start;
    while (end < line.size() && !endsWord(line[end]))
        ++end;
    return line.substr(start, end - start);
}

String toolRow(const char* home, const char* name, const String& version)
{
    // Only the version is escaped. home and name go into the markup unchanged, so they have to be
    // fixed texts, as in aboutHtml.
    String row = emptyString.append("<tr>").append(cellStart).append("<a href=\"").append(home).append("\">");
    return row.append(name).append("</a> ").append(Template::escapeHtml(version)).append(cellEnd).append("</tr>\n");
}

// A program that runs under another name: what it said it is, as text.
String programRow(const String& program)
{
    return emptyString.append("<tr>").append(cellStart).append(Template::escapeHtml(program)).append(cellEnd).append(
        "</tr>\n");
}

// Leaves the header cell and its row open: the caller appends the heading, closes both and adds
// its rows, and frameEnd then closes the inner and the outer table.
const char* const frameStart =
    "<table bgcolor=\"<i18n>colorTableGrid</i18n>\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr><td>\n"
    "<table border=\"0\" cellpadding=\"5\" cellspacing=\"1\">\n"
    "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n<th align=\"left\">";
const char* const frameEnd = "</table>\n</td></tr></table>\n";

}  // namespace

// Counting a new status as a row change matters for sessionsHtml, which compares the address of
// the status and this count. A new Status can get the address of a destroyed one, and without the
// step a thread could show the old table for it.
Status::Status() : clock_([] { return std::time(nullptr); })
{
    Log::get().log(4, "Status::Status()");
    ++sessionRowChanges;
}

Status::~Status() = default;

// The reference is good only until another status is installed, because install destroys the one
// it replaces. Callers that cannot be sure of a status ask isInstalled first, as this throws when
// there is none.
Status& Status::get()
{
    Status* status = currentStatus.load();
    if (status == nullptr)
        throw Exception("no status installed");
    return *status;
}

bool Status::isInstalled()
{
    return currentStatus.load() != nullptr;
}

void Status::install(std::unique_ptr<Status> status)
{
    std::lock_guard<std::mutex> guard(installLock);
    // The raw pointer is taken before the swap, since afterwards the parameter holds the previous
    // status. That one is destroyed only when the parameter goes away, after the activity log, the
    // page server and currentStatus have all been given the new one.
    Status* next = status.get();
    ActivityLog::get().setStatistics(next);
    PageServer::setBuilders(next);
    currentStatus.store(next);
    installedStatus.swap(status);
}

void Status::startStatusService(ServicesStarter starter)
{
    // A status installed earlier is kept, and the default one is made only when there is none.
    if (!isInstalled())
        install(std::make_unique<Status>());
    Status& status = get();
    status.setServicesStarter(std::move(starter));
    const Config& config = Config::get();
    // Read before the server thread starts, so that the first page view already finds the rows and
    // totals of earlier runs.
    status.readSessionsLog(config.logSettings.logDir);
    // Port 0 means no status server; the status itself is still installed and goes on collecting
    // rows. A thread that cannot be started is logged and does not stop the caller.
    if (config.statusPortNo != 0) {
        int err = Thread::start(std::make_unique<StatusServer>());
        if (err != 0)
            Log::get().log(1, emptyString.append("cannot start the status server: ").append(Sys::errorText(err)));
    }
}

void Status::setServicesStarter(ServicesStarter starter)
{
    // The same lock that configErrorHtml holds while it calls the starter, so a starter is never
    // replaced in the middle of its run.
    std::lock_guard<std::mutex> guard(reloadLock_);
    starter_ = std::move(starter);
}

int Status::rowCounter() const
{
    std::lock_guard<std::mutex> guard(ringLock_);
    return rowCounter_;
}

void Status::addSessionRow(const String& date, const String& time, const String& user, long long sizeBytes,
                           const String& result)
{
    // A result counts as a success when "OK" occurs anywhere in it. Each size is cut to whole
    // megabytes before it is added, so 700000000 bytes add 667. Both counters are atomic and need
    // no lock here.
    if (result.indexOf("OK") >= 0) {
        ++burnsThisRun_;
        mbThisRun_ += sizeBytes / 1048576;
    }
    String row;
    // The row number, the change count and the ring move together under this lock. sessionsHtml
    // takes it too, so it never pairs a new count with old rows.
    std::lock_guard<std::mutex> guard(ringLock_);
    ++rowCounter_;
    ++sessionRowChanges;
    appendCell(row, rowCounter_);
    appendCell(row, Template::escapeHtml(date));
    appendCell(row, Template::escapeHtml(time));
    row.append("<td align=\"center\" bgcolor=").append(cellColor).append(">");
    // The name is hidden or shown when the row is made and stays that way: a later change of
    // showUsers affects new rows only.
    row.append(showUsers() ? Template::escapeHtml(user) : String("<i18n>anonymous</i18n>")).append(cellEnd);
    row.append("<td align=\"right\" bgcolor=").append(cellColor).append(">").append(sizeBytes).append(cellEnd);
    appendCell(row, Template::escapeHtml(resultText(result)));

    // first_ is the oldest row. While there is room the new row goes behind the last one; once the
    // ring is full it overwrites the oldest and first_ moves on. With a ring of 4 and first_ at 0,
    // the fifth row lands in slot 0 and slot 1 becomes the oldest. rowCounter_ keeps growing past
    // the ring size.
    if (count_ < ringSize) {
        ring_[static_cast<std::size_t>((first_ + count_) % ringSize)] = std::move(row);
        ++count_;
    } else {
        ring_[static_cast<std::size_t>(first_)] = std::move(row);
        first_ = (first_ + 1) % ringSize;
    }
}

void Status::readSessionsLog(const String& logDir)
{
    String path = emptyString.append(logDir).append("/sessions");
    // A log that cannot be opened is no error: the ring stays as it is and the totals below are
    // still moved.
    Sys::File file = Sys::tryFopen(path.c_str(), "r");
    if (file) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
            std::string line(buffer);
            std::vector<std::size_t> words = wordStarts(line);
            // The size is the sixth word, so a shorter line cannot be a session row and is
            // skipped.
            if (words.size() < 6)
                continue;
            // Sizes of DVD sessions pass 2 GB: the size is read with 64 bits.
            std::string sizeWord = wordAt(line, words[5]);
            char* end = nullptr;
            long long size = std::strtoll(sizeWord.c_str(), &end, 10);
            // strtoll leaves end at the start when it finds no number; such a line is dropped
            // instead of being shown with size 0.
            if (end == sizeWord.c_str())
                continue;
            // The result is the eighth word and all that follows it, blanks included. A line with
            // only six or seven words still gets a row, with an empty result, and does not count
            // as a success.
            String result = words.size() >= 8 ? String(line.substr(words[7])) : String();
            addSessionRow(wordAt(line, words[0]), wordAt(line, words[1]), wordAt(line, words[2]), size, result);
        }
    }
    // addSessionRow has counted the log's rows as burns of this run, so they are moved to the
    // earlier totals here: three successful rows leave burnsBefore_ at 3 and burnsThisRun_ at 0.
    // This belongs before the first burn of the run, since a later call would overwrite the
    // earlier totals.
    burnsBefore_ = burnsThisRun_.exchange(0);
    mbBefore_ = mbThisRun_.exchange(0);
}

// The fixed words of a hint ("Try one of", the verb that starts an item) marked for
// the page translation; names, paths and commands in it stay as they are.
std::string translatableHint(std::string hint)
{
    // The newline is part of the match, so a hint that merely begins with the word "Try" and goes
    // on in the same line is left alone. pop_back takes it off the marked text, and size + 1 skips
    // it in the rest, because it is put back after the closing mark.
    for (const char* lead : {"Try one of\n", "Try\n"}) {
        std::string start = lead;
        if (hint.compare(0, start.size(), start) == 0) {
            start.pop_back();
            hint = "<i18n>" + start + "</i18n>\n" + hint.substr(start.size() + 1);
            break;
        }
    }
    for (const char* verb : {"run", "change", "set", "raise"}) {
        const std::string item = std::string("<li>") + verb;
        // Searching on from at + 1 ends, because the replacement puts a mark between the list tag
        // and the verb and so no longer matches the item.
        for (std::size_t at = hint.find(item); at != std::string::npos; at = hint.find(item, at + 1)) {
            const std::size_t end = at + item.size();
            // The verb has to be a whole word: "set" is marked before a blank, a tag or the end of
            // the hint, but not at the start of "settings".
            if (end < hint.size() && hint[end] != ' ' && hint[end] != '<')
                continue;
            hint.replace(at, item.size(), std::string("<li><i18n>") + verb + "</i18n>");
        }
    }
    return hint;
}

String Status::errorBlock(const Exception& error)
{
    // The hint brings its own markup, such as list items, and is inserted unescaped; only the
    // message is escaped. The first pair of square brackets in the hint marks the part to be shown
    // in a grey box, and without brackets there is no box.
    std::string hint = translatableHint(error.hint().str());
    std::size_t open = hint.find('[');
    if (open != std::string::npos)
        hint.replace(open, 1, "\n<table bgcolor=#E0E0E0 cellpadding=10 width=100%><tr><td>\n");
    // The box closes its cell before its row, so that the page around it stays well formed.
    std::size_t close = hint.find(']');
    if (close != std::string::npos)
        hint.replace(close, 1, "\n</td></tr></table>\n");
    return emptyString.append("<h2><i18n>Server Configuration Error</i18n></h2>\n<h3><i18n>")
        .append(Template::escapeHtml(error.message()))
        .append("</i18n></h3>\n")
        .append(hint)
        .append("\n")
        // Closed, so that the rest of the page does not become part of the heading.
        .append("<h3><i18n>Reload this page to try again!</i18n></h3>\n");
}

String Status::configErrorHtml()
{
    // Held over the reload and the start of the services, so that two page views at once cannot
    // both clear the error and start them twice. The starter must therefore not call
    // setServicesStarter or this method, which would lock the mutex a second time on the same
    // thread.
    std::lock_guard<std::mutex> guard(reloadLock_);
    Config& config = Config::get();
    if (config.hasError()) {
        config.reload();
        // Still an error after the reload: the page shows it, and the next view tries again.
        // Otherwise the services start and the check for a store follows in the same call. An
        // empty return means there is nothing to report.
        if (std::optional<Exception> error = config.error())
            return errorBlock(*error);
        Log::get().log(1, "configuration error cleared: starting the services");
        if (starter_)
            starter_();
        // The protocol sessions greet their clients again.
        configError = false;
    }
    if (Store::get() == nullptr)
        return emptyString.append("<h1>Problem: store == NULL</h1>\n")
            .append("<h2>Make sure you have ")
            .append("glibc2/libc6 installed!</h2>\n");
    return String();
}

String Status::writersHtml()
{
    const Config& config = Config::get();
    const int count = std::min(static_cast<int>(config.CDwriters.size()), DeviceTable::size);
    // Read once, so that all rows measure their times from the same moment. It is also part of the
    // inputs, which limits reuse of the text to views within the same second.
    const time_t now = clock_();
    // What each row shows: type, state, holder, deadline, percent.
    using Row = std::tuple<String, int, DeviceHolder, time_t, int>;
    std::pair<std::vector<Row>, std::tuple<time_t, bool>> inputs{{}, {now, config.showUsers}};
    inputs.first.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const DeviceStatus& writer = DeviceTable::writers()[i];
        // The state is copied once and decides everything in the row, even if the device moves on
        // meanwhile. A free writer gets an empty holder, so the row does not depend on who had it
        // last.
        const int state = writer.state;
        DeviceHolder holder;
        if (state != DeviceStatus::free)
            holder = writer.holder();
        inputs.first.emplace_back(config.writerType[static_cast<std::size_t>(i)], state, std::move(holder),
                                  writer.deadline.load(), writer.percent.load());
    }
    // One per thread, so no lock is needed. The pointer from find leads into this object and holds
    // only until the thread's next keep, which is why the text is returned by value.
    thread_local LastMade<decltype(inputs)> last;
    if (const String* kept = last.find(inputs))
        return *kept;

    String html;
    int number = 0;
    for (const auto& [type, state, holder, deadline, percent] : inputs.first) {
        html.append("<tr>");
        appendCell(html, ++number);
        appendCell(html, Template::escapeHtml(type));
        html.append(cellStart).append(writerStateText(state));
        String fourth = "&nbsp;";
        if (state != DeviceStatus::free) {
            if (!holder.empty() && config.showUsers) {
                html.append(" <i18n>by</i18n> ")
                    .append(Template::escapeHtml(holder.clientTag))
                    .append("@")
                    .append(Template::escapeHtml(holder.peerAddress));
            }
            // A since of 0 means that no start time is known, and the span is left out.
            if (holder.since > 0)
                html.append(" <i18n>for</i18n> ").append(clockText(static_cast<long long>(now - holder.since)));
        }
        // A reserved writer shows the time left until its deadline, and 00:00:00 once that has
        // passed. The percentage depends on the order of the enumerators: a state placed between
        // blanking and verifying gets one as well.
        if (state == DeviceStatus::reserved) {
            fourth = clockText(static_cast<long long>(deadline) - static_cast<long long>(now));
        } else if (state >= DeviceStatus::blanking && state <= DeviceStatus::verifying) {
            fourth.append(percent).append("%");
        }
        html.append(cellEnd).append(cellStart).append(fourth).append(cellEnd).append("</tr>\n");
    }
    return last.keep(std::move(inputs), std::move(html));
}

String Status::queueHtml()
{
    const Config& config = Config::get();
    const time_t now = clock_();
    // The waiters of a queue beyond the ones it serves: label and since.
    using Waiting = std::vector<std::pair<String, time_t>>;
    // Skips the entries being served and keeps the order of the rest. With two writers and five
    // entries, the last three are returned and shown as places 1 to 3; a queue no longer than
    // served gives an empty list.
    auto waiting = [](const WaitQueue& queue, int served) {
        Waiting result;
        std::vector<WaitQueue::Waiter> waiters = queue.waiters();
        for (std::size_t i = static_cast<std::size_t>(std::max(served, 0)); i < waiters.size(); ++i)
            result.emplace_back(waiters[i].label, waiters[i].since);
        return result;
    };
    // The first entries of a queue hold the writers or slots; the others wait.
    std::tuple<Waiting, Waiting, time_t, bool> inputs{{}, {}, now, showUsers()};
    // The writer queue is asked for only once the device queues exist, and the session queue only
    // when there is a store; otherwise that part of the table has no rows.
    if (WaitQueue::deviceQueuesExist())
        std::get<0>(inputs) = waiting(WaitQueue::writerQueue(),
                                      std::min(static_cast<int>(config.CDwriters.size()), DeviceTable::size));
    if (Store* store = Store::get())
        std::get<1>(inputs) = waiting(store->sessionQueue(), store->sessionSlots());
    thread_local LastMade<decltype(inputs)> last;
    if (const String* kept = last.find(inputs))
        return *kept;

    String html;
    // The places start again at 1 for each of the two queues. whoText looks at showUsers itself,
    // which is why that setting is among the inputs.
    auto rows = [&](const Waiting& waiters, const char* what) {
        long long place = 0;
        for (const auto& [label, since] : waiters) {
            html.append("<tr>");
            appendCell(html, what);
            appendCell(html, ++place);
            appendCell(html, whoText(label));
            appendCell(html, emptyString.append(timeOfDay(since))
                                 .append(" (")
                                 .append(clockText(static_cast<long long>(now - since)))
                                 .append(")"));
            html.append("</tr>\n");
        }
    };
    rows(std::get<0>(inputs), "<i18n>a writer</i18n>");
    rows(std::get<1>(inputs), "<i18n>a session slot</i18n>");
    return last.keep(std::move(inputs), std::move(html));
}

String Status::cdromsHtml()
{
    const Config& config = Config::get();
    String html;
    // Without copy support or configured readers there are no rows at all.
    if (!config.copySupport || config.CDROMs.empty())
        return html;
    const int count = std::min(static_cast<int>(config.CDROMs.size()), DeviceTable::size);
    // No time is shown here, so unlike the writers' table this text is reused until a reader's
    // type or state changes or the number of readers does.
    std::vector<std::pair<String, int>> inputs;
    inputs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        inputs.emplace_back(config.readerType[static_cast<std::size_t>(i)], DeviceTable::readers()[i].state.load());
    thread_local LastMade<decltype(inputs)> last;
    if (const String* kept = last.find(inputs))
        return *kept;
    int number = 0;
    for (const auto& [type, state] : inputs) {
        // A state other than these three leaves the cell empty.
        const char* text = state == DeviceStatus::free       ? "<i18n>free</i18n>"
                           : state == DeviceStatus::reserved ? "<i18n>reserved</i18n>"
                           : state == DeviceStatus::reading  ? "<i18n>reading</i18n>"
                                                             : "";
        html.append("<tr>");
        appendCell(html, ++number);
        appendCell(html, Template::escapeHtml(type));
        appendCell(html, text);
        html.append("</tr>\n");
    }
    return last.keep(std::move(inputs), std::move(html));
}

String Status::connectsHtml()
{
    const Config& config = Config::get();
    const Store* store = Store::get();
    const auto inputs = std::make_tuple(Server::connectedUsers.load(), config.maxOpenConnections,
                                        store != nullptr ? store->activeCount() : 0, config.maxOpenSessions);
    // inputs is const, and decay_t removes that from the stored type, because keep assigns to its
    // copy.
    thread_local LastMade<std::decay_t<decltype(inputs)>> last;
    if (const String* kept = last.find(inputs))
        return *kept;
    const auto& [users, maxUsers, projects, maxProjects] = inputs;
    String html = "<tr>\n";
    appendCell(html, "<i18n>Connections</i18n>");
    appendCell(html, users);
    appendCell(html, maxUsers);
    html.append("</tr><tr>\n");
    appendCell(html, "<i18n>Projects</i18n>");
    appendCell(html, projects);
    appendCell(html, maxProjects);
    html.append("</tr>\n");
    return last.keep(inputs, std::move(html));
}

String Status::storeHtml()
{
    const Config& config = Config::get();
    const Store* store = Store::get();
    // Without a store the figures are 0 and the rows still appear, so the table keeps its shape.
    const int total = store != nullptr ? store->sessionsTotal() : 0;
    const long long used = store != nullptr ? store->sizeInKBytes() : 0;
    const long long limit = store != nullptr ? store->maxSizeInKBytes() : 0;
    const auto inputs = std::make_tuple(total, config.maxMBytesPerSession, used, limit);
    thread_local LastMade<std::decay_t<decltype(inputs)>> last;
    if (const String* kept = last.find(inputs))
        return *kept;
    String html = "<tr>";
    appendCell(html, String::valueOf(total).append(" <i18n>projects</i18n>"));
    appendCell(html, String::valueOf(config.maxMBytesPerSession).append(" <i18n>MB</i18n> <i18n>per project</i18n>"));
    html.append("</tr><tr>");
    // Kilobytes to megabytes, rounded down: 2047 KB shows as 1 MB.
    appendCell(html, String::valueOf(used / 1024).append(" <i18n>MB</i18n>"));
    appendCell(html, String::valueOf(limit / 1024).append(" <i18n>MB</i18n>"));
    html.append("</tr>\n");
    return last.keep(inputs, std::move(html));
}

String Status::statisticsHtml()
{
    const long long burns = burnsThisRun_;
    const long long mb = mbThisRun_;
    // The counters can change while the page is built, so the rows are made from these copies and
    // always agree with the inputs kept beside the text.
    const auto inputs = std::make_tuple(burns, mb, burnsBefore_.load(), mbBefore_.load());
    thread_local LastMade<std::decay_t<decltype(inputs)>> last;
    if (const String* kept = last.find(inputs))
        return *kept;
    const long long burnsBefore = std::get<2>(inputs);
    const long long mbBefore = std::get<3>(inputs);
    String html = "<tr>";
    appendCell(html, "<i18n>Successful burns</i18n>");
    appendCell(html, burns);
    appendCell(html, burnsBefore + burns);
    html.append("</tr>\n<tr>");
    appendCell(html, "<i18n>GB written</i18n>");
    appendCell(html, mb / 1024);
    // The megabytes are added before the division, so that the remainders count: 1000 MB before
    // and 1000 MB now make 1 GB, while dividing each first would give 0.
    appendCell(html, (mbBefore + mb) / 1024);
    html.append("</tr>\n");
    return last.keep(inputs, std::move(html));
}

String Status::sessionsHtml()
{
    // Covers the change count as well as the rows, so the text kept for a count holds exactly the
    // rows that belong to it.
    std::lock_guard<std::mutex> guard(ringLock_);
    // The rows are this status's; a new status or row makes a new count.
    const auto inputs = std::make_pair(this, sessionRowChanges.load());
    thread_local LastMade<std::decay_t<decltype(inputs)>> last;
    if (const String* kept = last.find(inputs))
        return *kept;
    String html = "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n";
    html.append("<th><i18n>No</i18n></th>")
        .append("<th><i18n>Date</i18n></th>")
        .append("<th><i18n>Time</i18n></th>")
        .append("<th><i18n>User</i18n></th>")
        .append("<th><i18n>Size</i18n></th>")
        .append("<th><i18n>Result</i18n></th>\n")
        .append("</tr>\n");
    // Counts down from the newest row to the oldest. With a full ring of 4 and first_ at 1, the
    // slots come out as 0, 3, 2, 1.
    for (int i = count_ - 1; i >= 0; --i)
        html.append("<tr>").append(ring_[static_cast<std::size_t>((first_ + i) % ringSize)]).append("</tr>\n");
    return last.keep(inputs, std::move(html));
}

String Status::growisofsVersion(const Config& config)
{
    const String path = config.getActiveValue("growisofsPath");
    std::lock_guard<std::mutex> guard(aboutLock_);
    // The version is asked for again only when the configured path has changed or the last answer
    // was empty, so a failed attempt is repeated on the next view. The lock is held during the
    // call, and other About views wait for its result.
    if (!path.equals(growisofsPath_) || growisofsVersion_.isEmpty()) {
        growisofsVersion_ = ToolVersionChecks::growisofsVersion(config);
        growisofsPath_ = path;
    }
    return growisofsVersion_;
}

// ZORVEL_PROGRAM and ZORVEL_VERSION have to be macros for string literals, since they are joined
// to the neighbouring literals at compile time. This page is built anew for each view; only the
// growisofs version is remembered.
String Status::aboutHtml()
{
    const Config& config = Config::get();
    String html = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n";
    html.append("\"http://www.w3.org/TR/html4/loose.dtd\">\n")
        .append("<html>\n")
        .append("<head>\n")
        .append("<title>" ZORVEL_PROGRAM " - <i18n>About</i18n></title>\n")
        .append("</head>\n")
        .append("\n")
        .append("<body>\n")
        .append("<table class=\"about\" width=\"100%\">\n<tr><td>\n")
        .append("<h1 align=\"center\">" ZORVEL_PROGRAM " " ZORVEL_VERSION "</h1>\n")
        .append("<h2 align=\"center\"><a href=\"")
        .append(Template::projectHome)
        .append("\"><i18n>Server status</i18n></a></h2>\n")
        .append("</td></tr>\n<tr><td align=\"center\">\n<div class=\"frames\">\n");

    html.append(frameStart).append("<i18n>The local</i18n> " ZORVEL_PROGRAM " <i18n>uses</i18n>\n</th></tr>\n");
    // A player or converter whose version is empty gets no row, while the cdrecord and mkisofs
    // rows are always there.
    if (!config.mpg123Version.isEmpty())
        html.append(toolRow("https://www.mpg123.de/", "mpg123", config.mpg123Version));
    if (!config.ogg123Version.isEmpty())
        html.append(toolRow("https://xiph.org/vorbis/", "ogg123", config.ogg123Version));
    if (!config.soxVersion.isEmpty())
        html.append(toolRow("https://sourceforge.net/projects/sox/", "sox", config.soxVersion));
    // If the program reported a name of its own, that is shown in place of the version text.
    html.append(programRow(config.cdrecordProgram.isEmpty() ? config.cdrecordVersion : config.cdrecordProgram));
    html.append(programRow(config.mkisofsProgram.isEmpty() ? config.mkisofsVersion : config.mkisofsProgram));
    if (String growisofs = growisofsVersion(config); !growisofs.isEmpty())
        html.append(programRow(emptyString.append("growisofs ").append(growisofs)));
    if (config.getActiveBoolean("cdrdao"))
        html.append(programRow(String("cdrdao")));
    html.append(frameEnd);

    html.append(frameStart).append("<i18n>Translation</i18n></th></tr>\n<tr>");
    appendCell(html, "<i18n>Translator(s)</i18n>");
    html.append("</tr>\n").append(frameEnd);

    html.append("</div>\n</td></tr>\n</table>\n").append("</body>\n").append("</html>\n");
    return html;
}
