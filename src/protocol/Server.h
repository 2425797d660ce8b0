#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "burn/JobEvents.h"
#include "io/WaitQueue.h"
#include "io/BufferedInputStream.h"
#include "io/PrintWriter.h"
#include "io/Sys.h"
#include "lang/String.h"
#include "activity/ActivityLog.h"
#include "burn/BurnOptions.h"

class Session;
class Socket;
struct BurnJob;

// True while the configuration holds an error: a new session then tells its client
// where to look and ends. Start-up sets it after the first reload, and again when the
// services are created once the error is gone.
extern std::atomic<bool> configError;

// One prepared command line: the command word and up to four decoded arguments
// (a password already replaced by its hash).
struct Command {
    String word;
    std::vector<String> args;
    // The command line as prepared; it stays valid while the command runs.
    const char* line = "";

    int count() const { return static_cast<int>(args.size()); }
    const String& arg(int index) const { return args.at(static_cast<std::size_t>(index)); }
};

// One writer-protocol connection: greets the client, reads one command per line and
// answers every command with exactly one final line ("OK ..." or "ERR ...") after
// any number of tagged lines ("INFO", "HINT", ...). Used by its connection's thread
// only; the shared services it calls lock themselves. It is the protocol front of
// the engine: a burn command runs as a job (runJob) whose events become the lines
// the client is sent.
class Server : public JobEvents {
public:
    // The size of the command-line buffer; a line is read in pieces of one less.
    static constexpr int lineSize = 1024;
    // Replies and tagged lines are cut to this many characters (a buffer of 8191
    // bytes with its terminating NUL).
    static constexpr int replyLimit = 8190;

    // Sessions created and not yet destroyed.
    static std::atomic<int> connectedUsers;
    // The number of the next session; the first one after start-up is 1.
    static std::atomic<int> connectionCounter;

    // Sends the greeting on the connection fd, which stays owned by its Socket. When
    // the client is refused (configuration error, too many connections) terminate is
    // set and run returns at once. Throws the configuration's lookup errors.
    explicit Server(int fd);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Writes the "connects" line and releases the spool session; never throws.
    ~Server() override;

    // Commands until terminate is set.
    void run();
    // Reads and executes one command line; a failing command is answered with ERR
    // and the session goes on. Ends the session at the end of input or on a line
    // with control characters.
    void readCommand();

    // --- replies ------------------------------------------------------------------------
    // The final reply of the current command: cut to replyLimit and at the first LF,
    // sent in one write. Nothing is sent while quiet, nor a second final reply.
    // Throws Exception "timeout" when the client takes nothing for a minute.
    void sendOK() { sendOK("%s", ""); }
    void sendOK(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void sendERR(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One intermediate line "tag text". "CDRECORD" and "MKISOFS" lines are sent only
    // when the client asked for them.
    void sendTagged(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // As sendTagged for a built text; a text with an LF is not sent but logged.
    // Releases a temporary text.
    void toClient(const char* tag, String&& text);

    // --- helpers of the commands ------------------------------------------------------------
    // Decodes an argument with the escapes of the declared protocol version.
    void decodeArgument(std::string& argument) const;
    static String encodeName(const String& name);
    // Throws "file name contains /../" when a "/"-separated segment is "..".
    static void checkPath(const String& name);
    // Throws "Not logged in.".
    void requireLogin() const;
    // Throws "no open session".
    void requireSession() const;
    bool isLoggedIn() const { return passwordHash != "unknown"; }
    // The burn options back to the defaults of the declared protocol version.
    void resetOptions();
    // This connection as a waiter in a queue: client input cancels the wait, the
    // rank goes to the client as "HINT" lines.
    WaitClient waitClient();
    // What the activity logs record of this connection.
    ActivityConnection activityConnection() const;
    // A job that asks for what this connection asks: its options, session, names,
    // counters and burn times.
    BurnJob jobRequest() const;

    // --- the engine's front ---------------------------------------------------------------
    // Runs one engine job for this connection: the job gets the connection's options,
    // spool session, names and counters, and its events go to the client. What the job
    // may change on the connection comes back on every way out: the options (a disc
    // written closed after all), quiet, the sub-process count and the burn times.
    // Throws what the job throws.
    // kind names the job in the job history ("burn", "blank", "copy", "check"); a job
    // that ended without its client mails the account its result.
    void runJob(const char* kind, const std::function<void(BurnJob& job, JobEvents& events)>& body);
    // An engine event as the line the client is sent: "OK" tags as the final reply
    // (after "OK burning offline" the connection is quiet), others with sendTagged.
    void event(const JobEvent& event) override;
    // Client input cancels; it is left unread for the command reader.
    bool cancelRequested(int timeoutMs) override;

    // --- state ------------------------------------------------------------------------
    int connectionNumber = 0;
    time_t connectTime = 0;
    time_t sessionOpenTime = 0;
    // The times of the latest burn, for the connection log.
    time_t burnRequestTime = 0;
    time_t burnStartTime = 0;
    int fd;  // owned by the connection's Socket
    // Reads command lines and the raw data of uploads; own buffer on fd.
    std::unique_ptr<BufferedInputStream> input;
    // The current command line, NUL-terminated.
    char lineStr[lineSize] = {};
    // Numbers the connection's sub-process logs.
    int subProcessCount = 0;
    // Sum of the sizes announced by uploads (a DVD session exceeds 32 bits).
    long long bytesReceived = 0;
    // Commands whose final reply is still due.
    int openCommands = 0;
    // Set while a burn goes on without the client: nothing more is sent.
    bool quiet = false;
    String peerAddress = "unknown";
    String clientSystem = "unknown";
    String clientSystemVersion = "unknown";
    String clientUser = "unknown";
    String clientTag = "unknown";
    String userName = "unknown";
    // The hash after a successful login; "unknown" before.
    String passwordHash = "unknown";
    bool showCdrecord = false;
    bool showMkisofs = false;
    BurnOptions options;
    std::unique_ptr<Session> session;
    // Directory name of a spool session that is removed when it is replaced or when
    // the connection ends.
    std::optional<String> temporarySession;
    // The project being recorded, if any.
    Sys::File projectFile;
    bool terminate = false;

    // Whether "user" has named the client's user yet (userName is derived once).
    bool clientUserSet = false;

private:
    void greet();
    void sendGreetingFile();
    // Prepares the command, logs it, applies the anonymous gate and the project
    // recording, then dispatches; throws the command's errors.
    void execute();
    // The command of lineStr: up to five words, the arguments decoded, a password
    // replaced by its hash (in lineStr too).
    Command prepareCommand();
    void hidePassword(std::vector<std::string>& words);
    // While a project is recorded, its commands are written to the project file and
    // answered (true); any other command but "list" ends the recording.
    bool recordInProject(const Command& command);
    // Reads up to lineSize - 1 bytes, to and including an LF; false at the end of
    // input before any byte.
    bool readLine();
    // Keeps an unknown command line for the administrator.
    void saveLineStr() const;
    void sendReply(const char* prefix, const char* format, va_list args);
    void sendLine(const char* tag, const char* text);
    bool tagShown(const char* tag) const;

    // Sends what holdLines_ kept back, in one write.
    void flushHeldLines();
    // Writes bytes to the client after any replies held back.
    void writeOut(const std::string& bytes);
    // Sends the replies held back, if any.
    void flushHeldReplies();

    PrintWriter out_;
    // While a reply's lines are all made at once (the listing commands), its tagged
    // lines wait in heldLines_ and go out with the final reply in one write.
    bool holdLines_ = false;
    std::string heldLines_;
    // A client that sends upload commands without waiting for each reply: while its
    // next command is already buffered, the reply of an upload command waits in
    // heldReplies_, and they go out together before the input next goes to the
    // socket, before any other command and before other lines.
    bool holdReply_ = false;
    std::string heldReplies_;
    // Bytes readLine put into lineStr.
    int lineLength_ = 0;
};

// Serves a writer-protocol connection: greets the client and runs its commands until
// the session ends. The session is gone before an exception leaves this function.
// The connection thread calls it for a silent peer, the web server for a "QRLP" request.
void runProtocolSession(Socket& socket);
