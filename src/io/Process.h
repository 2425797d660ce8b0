#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "io/Fd.h"
#include "io/LineReader.h"
#include "io/Sys.h"
#include "lang/String.h"

// One external program, started with an argument vector (never through a shell)
// and with its standard input, output and error on pipes. Its output is handed out
// line by line, optionally copied to a log, and its end is collected as one integer
// result. A Process is used by the thread that created it; it never leaves a
// running or unreaped child behind: destruction kills and reaps a child still running.
//
// Results (getResult): the exit code 0-255; 1000 + the signal that ended the child;
// 257 when it was stopped; 256 when waiting failed; -1 when it never started;
// 129 when the working directory could not be entered; 128 when the program could
// not be executed.
class Process {
public:
    // The most entries the argument vector holds, the program included.
    static constexpr int maxArgs = 255;

    explicit Process(const String& program);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    virtual ~Process();

    // Appends one argument, formatted; blanks in it never split it. Throws
    // "Process::addArg: to many args" when maxArgs entries are held already.
    void addArg(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void addArg(const String& arg);

    // Before start: the child's standard input instead of a new pipe (the output of
    // another Process, for instance). The descriptor is closed here after the fork.
    void setStdin(Fd fd);
    // Before a start with separateStderr: the child's standard output goes to this
    // descriptor (a file) instead of a pipe; closed here after the fork.
    void setStdout(Fd fd);

    // At log levels above 8, output lines are copied to this file (its missing parent
    // folders are created, mode 0700; a file that cannot be opened copies nothing);
    // at lower levels they go to the main log at level 5 as "S<pid> <line>".
    void setOutputLog(const String& path);

    // The command line, at level 4: "Process: <program>" and "%8d: <arg>" lines.
    void logArgs() const;

    // Starts the child in directory (empty: the daemon's own). With separateStderr the
    // lines read are the child's standard error and its standard output stays
    // available as raw bytes (stdoutFd, readStdout, takeStdout); otherwise both are
    // merged into the lines. Throws "outPipe failed", "inPipe failed", "errPipe failed"
    // or "fork failed". A bad directory or program is not thrown: see the results.
    void start(const String& directory = emptyString, bool separateStderr = false);

    // The next output line, valid until the next call; nullptr at the end of the
    // output. timeoutSeconds > 0 throws "timeout" when no data comes within that time
    // (the child keeps running); 0 waits without limit.
    virtual const char* readLine(int timeoutSeconds);
    // True when readLine would return without waiting.
    bool hasBufferedLine() const;

    // start with the input closed, read every line without time limit, getResult.
    int run();

    // Waits for the child once and returns its result; later calls return the same.
    // Before waiting, the parent's pipe ends are closed, so a child that waits for the
    // end of its input or writes into a full pipe cannot hang the wait.
    int getResult();
    // SIGTERM, then getResult; nothing when the result was already collected.
    void terminate();

    // A tool that prints nothing for this many seconds has hung: readLine(0) and
    // waitLines(..., 0) then kill it and throw Exception (kind timeout) "<name> printed
    // nothing for <seconds> seconds and was stopped" (waitLines names every silent one
    // with a limit: "<a> and <b> ... were stopped"). 0 (the default): no limit.
    void setSilenceLimit(int seconds) { silenceLimit_ = seconds > 0 ? seconds : 0; }

    pid_t getPid() const { return pid_; }
    const String& getProgram() const { return program_; }

    // Raw standard output and error (the parent's read ends; -1 when absent).
    int stdoutFd() const { return stdoutRead_.get(); }
    int stderrFd() const { return stderrRead_.get(); }
    // Hands the read end of the child's standard output to the caller, for instance
    // to become the standard input of the next program of a pipeline (setStdin).
    // Only with separateStderr; otherwise the lines are read from it and nothing is given.
    Fd takeStdout();

    // Direct streams, for callers that pump bytes through a program without lines.
    // Neither ever blocks: readStdout returns the byte count, 0 at the end of the
    // child's output, -1 when nothing is available now (or on error); writeStdin
    // returns the byte count written or -1 (pipe full, or error).
    ssize_t readStdout(void* buffer, size_t size);
    ssize_t writeStdin(const void* data, size_t size);
    // Waits until standard output is readable or standard input is writable (either
    // may be absent). timeoutMs < 0 waits without limit. Returns poll's result.
    int waitIo(int timeoutMs = -1);
    // The child sees the end of its input.
    void closeStdin() { stdinWrite_.close(); }

    // Waits on the output lines of several processes at once (mkisofs feeding cdrecord),
    // reading every readable pipe among them in the same wait, so that none fills up
    // while another is waited on. Returns when at least one has a line ready (or the
    // end of its output) for readLine, as a bit set: bit i for processes[i]. Processes
    // whose output has ended (readLine returned nullptr) or that are not running are
    // not waited on; 0 when none is left. timeoutSeconds > 0 throws "timeout" when no
    // line comes within that time; 0 waits without limit, or as long as the shortest
    // silence limit among them (see setSilenceLimit).
    static unsigned waitLines(std::initializer_list<Process*> processes, int timeoutSeconds = 0);

private:
    enum class OutputLog { none, mainLog, file };

    const char* nextLine(int timeoutSeconds);
    // Reads what a readable pipe holds into the line reader without waiting for a
    // whole line longer than a moment.
    void fillLine();
    void closeParentEnds();
    // Kills the children and throws the silence text naming them.
    [[noreturn]] static void stopSilent(const std::vector<Process*>& silent);

    String program_;
    std::vector<std::string> args_;
    pid_t pid_ = -1;
    int result_ = -1;

    Fd stdinPreset_;  // from setStdin, until start
    Fd stdoutPreset_;  // from setStdout, until start
    Fd stdinWrite_;   // parent's end of the child's standard input
    Fd stdoutRead_;   // parent's end of the child's standard output
    Fd stderrRead_;   // parent's end of the child's standard error, when separate
    bool stdinNonBlocking_ = false;
    bool stdoutNonBlocking_ = false;

    std::unique_ptr<LineReader> inStream_;
    // A line taken in by waitLines, handed out by the next readLine.
    bool hasPending_ = false;
    std::string pending_;
    std::string current_;
    bool outputEnded_ = false;
    int silenceLimit_ = 0;

    OutputLog outputLog_ = OutputLog::none;
    Sys::File outputLogFile_;
};
