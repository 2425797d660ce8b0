#include "protocol/Server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "BuildInfo.h"
#include "burn/BurnJob.h"
#include "burn/RecordedJob.h"
#include "history/JobHistory.h"
#include "config/Config.h"
#include "io/Socket.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"
#include "activity/ActivityLog.h"
#include "activity/ActivityTime.h"
#include "protocol/CommandTable.h"
#include "protocol/JobEndMail.h"
#include "protocol/NameCodec.h"
#include "protocol/PasswordHash.h"
#include "protocol/SpoolCommands.h"
#include "spool/Session.h"
#include "spool/Store.h"

std::atomic<bool> configError{false};
std::atomic<int> Server::connectedUsers{0};
std::atomic<int> Server::connectionCounter{1};

namespace {

// Commands that a client may send before it has logged in while anonymous use is off.
bool worksAnonymously(const String& word)
{
    static const char* const exempt[] = {"client", "login", "newAccount", "setProtocol", "system", "user", "vm"};
    for (const char* name : exempt) {
        if (word == name)
            return true;
    }
    return false;
}

// Commands that are written to an open project file instead of being executed.
bool isRecorded(const String& word)
{
    static const char* const recorded[] = {"add", "mkdir", "mv", "rm", "type"};
    for (const char* name : recorded) {
        if (word == name)
            return true;
    }
    return false;
}

// The argument that holds a clear password, -1 for other commands.
int passwordArgument(const std::string& word)
{
    if (word == "changePassword")
        return 0;
    if (word == "login")
        return 1;
    return -1;
}

std::atomic<int> lineStrCounter{0};

// Unknown command lines are kept for the administrator, but a flood of them must not
// fill the log folder: at most dumpCountLimit files and dumpByteLimit bytes per
// period, and one log line when the bound is reached.
class DumpBudget {
public:
    static constexpr int dumpCountLimit = 100;
    static constexpr long long dumpByteLimit = 100 * 1024;
    static constexpr time_t period = 3600;

    bool take(long long bytes)
    {
        std::lock_guard<std::mutex> guard(lock_);
        time_t now = time(nullptr);
        if (now - start_ >= period || now < start_) {
            start_ = now;
            count_ = 0;
            bytes_ = 0;
            reported_ = false;
        }
        if (count_ < dumpCountLimit && bytes_ + bytes <= dumpByteLimit) {
            ++count_;
            bytes_ += bytes;
            return true;
        }
        if (!reported_) {
            reported_ = true;
            Log::get().log(1, "saveLineStr(): limit of unknown command lines reached, no more are saved this hour");
        }
        return false;
    }

private:
    std::mutex lock_;
    time_t start_ = 0;
    int count_ = 0;
    long long bytes_ = 0;
    bool reported_ = false;
};

DumpBudget dumpBudget;

// The longest line read to its end after an overlong command line; beyond it the
// connection ends.
constexpr std::size_t overlongLineLimit = 65536;

// The rest of a command line whose first lineSize - 1 bytes are read: the whole line
// goes, and an upload's data block with it when its size can be read; otherwise the
// connection cannot find the next command and ends.
void refuseOverlongLine(Server& server)
{
    std::string line(server.lineStr, Server::lineSize - 1);
    bool ended = false;
    while (line.size() < overlongLineLimit) {
        int c = server.input->read();
        if (c < 0)
            break;
        if (c == '\n') {
            ended = true;
            break;
        }
        line += static_cast<char>(c);
    }
    wipe(server.lineStr, sizeof server.lineStr);
    Command command;
    std::size_t start = 0;
    while (start < line.size() && command.args.size() < 4) {
        std::size_t blank = line.find(' ', start);
        if (blank == std::string::npos)
            blank = line.size();
        if (blank > start) {
            std::string word = line.substr(start, blank - start);
            if (command.word.isEmpty())
                command.word = String(std::move(word));
            else
                command.args.emplace_back(std::move(word));
        }
        start = blank + 1;
    }
    wipe(line);
    ++server.openCommands;
    if (!ended || announcesUnknownData(command)) {
        server.sendERR("command line too long: closing the connection");
        server.terminate = true;
        return;
    }
    discardAnnouncedData(server, command);
    server.sendERR("command line too long");
}

}  // namespace

Server::Server(int connectionFd) : fd(connectionFd), out_(connectionFd)
{
    options.protocol = 1;
    resetOptions();

    connectTime = time(nullptr);
    Log::get().log(2, emptyString.append("Server::Server started ").append(ActivityTime::readable(connectTime)));

    connectedUsers.fetch_add(1);
    connectionNumber = connectionCounter.fetch_add(1);
    // Destruction gives the count back; a construction that fails half-way must too,
    // or every failed greeting would lower the connection limit for good.
    try {
        // Room for many small upload commands with their data in one read.
        input = std::make_unique<BufferedInputStream>(fd, 65536);
        input->setBeforeDescriptor([this] { flushHeldReplies(); });
        if (auto peer = Sys::peer(fd); peer && peer->ipv4) {
            peerAddress = peer->address;
            Log::get().log(2, emptyString.append("peerName <").append(peerAddress).append("> port = ").append(peer->port));
        }
        try {
            Socket::setKeepAlive(fd);
        } catch (const Exception& e) {
            Log::get().log(1, e.message());
        }
        greet();
    } catch (...) {
        connectedUsers.fetch_sub(1);
        throw;
    }
}

void Server::greet()
{
    const Config& config = Config::get();
    sendTagged("INFO", "Zorvel %s", ZORVEL_VERSION);
    if (config.anonymousUse)
        sendTagged("HINT", "anonymousUse");
    if (config.getActiveBoolean("audioCDSupport"))
        sendTagged("HINT", "audioCDSupport");
    if (config.getActiveBoolean("cdrdao"))
        sendTagged("HINT", "cdrdao");
    if (config.copySupport && !config.CDROMs.empty())
        sendTagged("HINT", "copySupport");
    sendTagged("HINT", "defaultSpeed %d", config.defaultSpeed);
    sendTagged("HINT", "DVDplusRWSupport");
    if (config.maxCopies > 1)
        sendTagged("HINT", "maxCopies %d", config.maxCopies);
    sendTagged("HINT", "maxSpeed %d", config.maxSpeed);
    if (config.MP3decoding)
        sendTagged("HINT", "mp3");
    if (config.getActiveBoolean("overburnSupport"))
        sendTagged("HINT", "overburnSupport");
    if (config.verify)
        sendTagged("HINT", "verify");
    sendGreetingFile();

    ++openCommands;  // the greeting is answered like a command
    if (configError.load()) {
        std::string host = "unknown";  // stays when the name cannot be had
        Sys::tryHostName(host);
        sendERR("server configuration error - see http://%s:%d/ for details", host.c_str(), config.getActiveInt("portNo") & 0xFFFF);
        terminate = true;
    } else if (int users = connectedUsers.load(); users > config.maxOpenConnections) {
        sendERR("%d users (the maximum) are already connected", users);
        terminate = true;
    } else {
        sendOK("connected");
    }
}

void Server::sendGreetingFile()
{
    Sys::File file = Sys::tryFopen(Config::get().greetingFile.c_str(), "r");
    if (!file)
        return;
    char line[lineSize];
    // A long line goes in pieces of lineSize - 1 characters; an unfinished last line
    // (ended by the end of the file, not by a line end) is not part of the greeting.
    bool continued = false;
    while (std::fgets(line, sizeof line, file.get()) != nullptr && !std::feof(file.get())) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr)
            *end = '\0';
        // The line end of a line that filled its last piece exactly is no line of its own.
        if (!(continued && end == line))
            sendTagged("INFO", "%s", line);
        continued = end == nullptr;
    }
}

Server::~Server()
{
    ActivityLog::get().logConnection(activityConnection());
    session.reset();
    if (temporarySession) {
        try {
            if (Store* store = Store::get())
                store->removeSession(*temporarySession);
        } catch (const Exception& e) {
            Log::get().log(1, emptyString.append("Exception: ").append(e.message()));
        }
        temporarySession.reset();
    }
    projectFile.reset();
    input.reset();  // the descriptor stays with its Socket
    connectedUsers.fetch_sub(1);
    Log::get().log(2, emptyString.append("Server::~Server terminated ").append(ActivityTime::readable(time(nullptr))));
    options.bootImage.reset();
    wipe(lineStr, sizeof lineStr);
}

void Server::run()
{
    while (!terminate)
        readCommand();
    flushHeldReplies();
}

bool Server::readLine()
{
    // Only between commands: a burn or an upload runs inside its command.
    const int idleSeconds = Config::get().connectionIdleTimeout;
    if (idleSeconds > 0 && !input->available(idleSeconds > 2000000 ? 2000000000 : idleSeconds * 1000)) {
        Log::get().log(2, emptyString.append("connection idle for ").append(idleSeconds).append(" seconds: closed"));
        ++openCommands;
        sendERR("no command for %d seconds: closing the connection", idleSeconds);
        lineLength_ = 0;
        lineStr[0] = '\0';
        return false;
    }
    int length = 0;
    while (length < lineSize - 1) {
        int c = input->read();
        if (c < 0)
            break;
        lineStr[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    lineStr[length] = '\0';
    lineLength_ = length;
    return length > 0;
}

void Server::readCommand()
{
    // Nothing of an earlier line may stay behind: an unknown command line is saved
    // whole, and it must not carry parts of an earlier command (a password).
    wipe(lineStr, sizeof lineStr);
    holdReply_ = false;
    if (!readLine()) {
        Log::get().log(3, "fgets(..., inStream) == NULL");
        terminate = true;
        return;
    }
    if (lineLength_ == lineSize - 1 && lineStr[lineSize - 2] != '\n') {
        Log::get().log(1, "command line too long");
        refuseOverlongLine(*this);
        return;
    }
    // The line ends at its first NUL, LF or CR; the bytes after it are dropped.
    std::size_t end = std::strcspn(lineStr, "\n\r");
    wipe(lineStr + end, sizeof lineStr - end);
    for (std::size_t i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(lineStr[i]);
        if (c >= 1 && c <= 31) {
            wipe(lineStr, sizeof lineStr);
            ++openCommands;
            sendERR("command contains control-characters");
            terminate = true;
            return;
        }
    }

    try {
        execute();
    } catch (const Exception& e) {
        sendERR("%s", e.message().c_str());
        Log::get().log(1, emptyString.append("exception: ").append(e.message()));
    }
}

void Server::execute()
{
    ++openCommands;
    const Command command = prepareCommand();
    // Their replies are short and come at once; every other command may take its time.
    holdReply_ = command.word == "putFile" || command.word == "mkdir" || command.word == "putFileStart" ||
                 command.word == "putFileContinue" || command.word == "putFileEnd";
    if (!holdReply_)
        flushHeldReplies();
    int level = command.word.startsWith("putFile") || command.word == "mkdir" ? 4 : 3;
    Log::get().log(level, emptyString.append("command: <").append(lineStr).append(">"));

    if (!isLoggedIn() && !Config::get().anonymousUse && !worksAnonymously(command.word)) {
        discardAnnouncedData(*this, command);
        throw Exception("Anonymous use is not permitted.");
    }
    if (recordInProject(command))
        return;
    if (lineStr[0] == '\0')
        throw Exception("empty command");

    CommandHandler handler = findCommand(command.word);
    if (handler == nullptr) {
        saveLineStr();
        throw Exception("unknown command");
    }
    // The listing commands make all their lines at once and never wait on the way.
    // Lines still held when it fails go out with its ERR.
    struct Hold {
        Server& server;
        ~Hold() { server.holdLines_ = false; }
    } hold{*this};
    holdLines_ = command.word == "list" || command.word == "getSessionInfo" || command.word == "listSessions";
    handler(*this, command);
    flushHeldLines();
}

void Server::flushHeldLines()
{
    if (heldLines_.empty())
        return;
    std::string lines;
    lines.swap(heldLines_);
    writeOut(lines);
}

void Server::flushHeldReplies()
{
    if (heldReplies_.empty())
        return;
    std::string replies;
    replies.swap(heldReplies_);
    out_.write(replies.data(), 0, static_cast<int>(replies.size()));
}

void Server::writeOut(const std::string& bytes)
{
    if (!heldReplies_.empty()) {
        heldReplies_ += bytes;
        flushHeldReplies();
        return;
    }
    out_.write(bytes.data(), 0, static_cast<int>(bytes.size()));
}

Command Server::prepareCommand()
{
    // Up to five words at blanks; further words are ignored. Room for all of them is
    // reserved at once, so that no reallocation leaves a copy of a password behind.
    std::vector<std::string> words;
    words.reserve(5);
    for (const char* p = lineStr; *p != '\0' && words.size() < 5;) {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p != '\0' && *p != ' ')
            ++p;
        if (p > start)
            words.emplace_back(start, static_cast<std::size_t>(p - start));
    }
    for (std::size_t i = 1; i < words.size(); ++i)
        decodeArgument(words[i]);
    hidePassword(words);

    Command command;
    command.line = lineStr;
    if (!words.empty())
        command.word = words[0];
    for (std::size_t i = 1; i < words.size(); ++i)
        command.args.emplace_back(words[i]);
    return command;
}

void Server::hidePassword(std::vector<std::string>& words)
{
    // The clear password ends here: it is replaced by its hash in the words and in
    // the command line, before anything is logged or kept.
    if (words.empty())
        return;
    const int index = passwordArgument(words[0]);
    if (index < 0 || words.size() <= static_cast<std::size_t>(index) + 1)
        return;
    std::string& clear = words[static_cast<std::size_t>(index) + 1];
    String hash = hashPassword(clear.c_str());
    wipe(clear);
    clear = hash.str();

    std::string rebuilt;
    for (const std::string& word : words) {
        if (!rebuilt.empty())
            rebuilt += ' ';
        rebuilt += word;
    }
    wipe(lineStr, sizeof lineStr);
    std::memcpy(lineStr, rebuilt.data(), std::min(rebuilt.size(), sizeof lineStr - 1));
}

bool Server::recordInProject(const Command& command)
{
    if (!projectFile)
        return false;
    if (isRecorded(command.word)) {
        std::fputs(lineStr, projectFile.get());
        std::fputc('\n', projectFile.get());
        std::fflush(projectFile.get());
        sendOK();
        return true;
    }
    if (command.word != "list")
        projectFile.reset();
    return false;
}

void Server::saveLineStr() const
{
    if (!dumpBudget.take(static_cast<long long>(sizeof lineStr)))
        return;
    const Config& config = Config::get();
    char path[lineSize];
    std::snprintf(path, sizeof path, "%s/lineStr/pid%04d.%03d", config.logSettings.logDir.c_str(),
                  static_cast<int>(getpid()), lineStrCounter.fetch_add(1));
    makeDirs(path);
    Fd file = Sys::tryOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!file) {
        Log::get().log(3, "saveLineStr(): cannot save lineStr");
        return;
    }
    if (Sys::tryWrite(file.get(), lineStr, sizeof lineStr) != static_cast<ssize_t>(sizeof lineStr))
        Log::get().log(3, "saveLineStr(): n != sizeof lineStr");
}

// --- replies ------------------------------------------------------------------------------

void Server::sendOK(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    sendReply("OK ", format, args);
    va_end(args);
}

void Server::sendERR(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    sendReply("ERR ", format, args);
    va_end(args);
}

void Server::sendReply(const char* prefix, const char* format, va_list args)
{
    if (quiet) {
        flushHeldLines();
        return;
    }
    if (openCommands == 0) {
        flushHeldLines();
        // A command never gets two final replies.
        Log::get().log(3, emptyString.append("error: openCommands = ").append(openCommands));
        return;
    }
    char text[replyLimit + 1];
    std::vsnprintf(text, sizeof text, format, args);
    text[std::strcspn(text, "\n")] = '\0';
    std::string line(prefix);
    line += text;
    line += '\n';
    --openCommands;
    if (!heldLines_.empty()) {
        line.insert(0, heldLines_);
        heldLines_.clear();
    }
    // Held while the next command is already here, a few kilobytes at the most, so
    // that a client waiting for an early reply gets it in good time.
    const bool hold = holdReply_ && input && input->buffered() > 0 && heldReplies_.size() < 1024;
    holdReply_ = false;
    if (hold) {
        heldReplies_ += line;
        return;
    }
    writeOut(line);
}

bool Server::tagShown(const char* tag) const
{
    if (quiet)
        return false;
    if (std::strcmp(tag, "CDRECORD") == 0)
        return showCdrecord;
    if (std::strcmp(tag, "MKISOFS") == 0)
        return showMkisofs;
    return true;
}

void Server::sendLine(const char* tag, const char* text)
{
    std::string line(tag);
    line += ' ';
    line += text;
    line += '\n';
    if (holdLines_) {
        heldLines_ += line;
        return;
    }
    writeOut(line);
}

void Server::sendTagged(const char* tag, const char* format, ...)
{
    if (!tagShown(tag))
        return;
    char text[replyLimit + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[std::strcspn(text, "\n")] = '\0';
    sendLine(tag, text);
}

void Server::toClient(const char* tag, String&& text)
{
    if (tagShown(tag)) {
        if (text.indexOf('\n') >= 0)
            Log::get().log(1, "Server::toClient: str contains \\n");
        else
            sendLine(tag, text.c_str());
    }
    if (text.isTemporary())
        String::free(text);
}

// --- helpers of the commands --------------------------------------------------------------------

void Server::decodeArgument(std::string& argument) const
{
    ::decodeArgument(argument, options.protocol, [] { return Config::get().getActiveBoolean("useUTF8"); });
}

String Server::encodeName(const String& name)
{
    return ::encodeName(name);
}

void Server::checkPath(const String& name)
{
    std::string_view rest(name.str());
    for (;;) {
        std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..")
            throw Exception("file name contains /../");
        if (slash == std::string_view::npos)
            return;
        rest.remove_prefix(slash + 1);
    }
}

void Server::requireLogin() const
{
    if (!isLoggedIn())
        throw Exception("Not logged in.");
}

void Server::requireSession() const
{
    if (!session)
        throw Exception("no open session");
}

void Server::resetOptions()
{
    options.reset(Config::get().defaultSpeed);
}

WaitClient Server::waitClient()
{
    WaitClient client;
    client.connectionNumber = connectionNumber;
    client.label = emptyString.append(clientTag).append("@").append(peerAddress);
    client.quiet = quiet;
    client.inputReadable = [this](int timeoutMs) { return input->available(timeoutMs); };
    client.rankChanged = [this](int rank) { sendTagged("HINT", "rank %d", rank); };
    return client;
}

ActivityConnection Server::activityConnection() const { return jobRequest().activityConnection(); }

// --- the engine's front ------------------------------------------------------------------

BurnJob Server::jobRequest() const
{
    BurnJob job;
    job.options = options;
    job.session = session.get();
    job.connectionNumber = connectionNumber;
    job.userName = userName;
    job.clientTag = clientTag;
    job.peerAddress = peerAddress;
    job.connectTime = connectTime;
    job.sessionOpenTime = sessionOpenTime;
    job.bytesReceived = bytesReceived;
    job.subProcessCount = subProcessCount;
    job.quiet = quiet;
    job.burnRequestTime = burnRequestTime;
    job.burnStartTime = burnStartTime;
    return job;
}

void Server::runJob(const char* kind, const std::function<void(BurnJob& job, JobEvents& events)>& body)
{
    BurnJob job = jobRequest();
    struct TakeBack {
        Server& server;
        BurnJob& job;
        ~TakeBack()
        {
            server.options = job.options;
            server.quiet = job.quiet;
            server.subProcessCount = job.subProcessCount;
            server.burnRequestTime = job.burnRequestTime;
            server.burnStartTime = job.burnStartTime;
        }
    } takeBack{*this, job};
    // The user of a job that went on without its client learns its end by mail.
    auto mailIfOffline = [&] {
        if (!job.quiet || !isLoggedIn() || job.historyId == 0 || JobHistory::get() == nullptr)
            return;
        try {
            if (std::optional<JobRecord> record = JobHistory::get()->job(job.historyId))
                mailJobEnd(userName, *record);
        } catch (const Exception& e) {
            Log::get().log(1, e.message());
        }
    };
    try {
        runRecordedJob(kind, job, *this, body);
    } catch (...) {
        mailIfOffline();
        throw;
    }
    mailIfOffline();
}

void Server::event(const JobEvent& event)
{
    if (event.tag.isEmpty())
        return;
    if (event.tag == "OK") {
        sendOK("%s", event.text.c_str());
        if (event.kind == JobEventKind::burningOffline)
            quiet = true;
        return;
    }
    sendTagged(event.tag.c_str(), "%s", event.text.c_str());
}

bool Server::cancelRequested(int timeoutMs)
{
    return input->available(timeoutMs);
}

void runProtocolSession(Socket& socket)
{
    Server server(socket.getFd());
    server.run();
}
