/*
 * Runs one child program at a time per object and exchanges data with it over pipes. start makes
 * the pipes, has Child::spawn create the child and keeps the parent's ends; readLine then takes
 * lines from a LineReader on one of them, while readStdout and writeStdin move raw bytes.
 * waitLines polls several processes and parks a line in pending_, which the next readLine hands
 * out first. getResult closes the parent's ends and collects the child; until then pid_ > 0 with
 * result_ == -1 marks a child that still has to be waited for.
 */
#include "io/Process.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "io/Child.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"

Process::Process(const String& program) : program_(program)
{
    args_.push_back(program.str());
}

Process::~Process()
{
    if (pid_ > 0 && result_ == -1) {
        Child::kill(pid_);
        getResult();
    }
    Log::get().debug("Process", "~Process() %s %d result = %d", program_.c_str(), pid_, result_);
}

void Process::addArg(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, taken beforehand.
    va_copy(again, args);
    char buffer[1024];
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string text;
    if (n < 0) {
        text.clear();
    } else if (static_cast<size_t>(n) < sizeof buffer) {
        text.assign(buffer, static_cast<size_t>(n));
    } else {
        // Kept whole: a cut path or option would name something else.
        text.resize(static_cast<size_t>(n) + 1);
        // vsnprintf also writes a closing zero, hence the extra byte that the next resize drops. A
        // result of 1023 characters still fits the buffer; one of 1024 comes here and is formatted
        // into 1025 bytes.
        vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    addArg(String(std::move(text)));
}

void Process::addArg(const String& arg)
{
    // The program itself is entry 0, so 254 arguments fit after it.
    if (static_cast<int>(args_.size()) >= maxArgs)
        throw Exception("Process::addArg: to many args");
    args_.push_back(arg.str());
}

void Process::setStdin(Fd fd)
{
    stdinPreset_ = std::move(fd);
}

void Process::setStdout(Fd fd)
{
    stdoutPreset_ = std::move(fd);
}

void Process::setOutputLog(const String& path)
{
    outputLogFile_.reset();
    if (Log::get().settings().logLevel > 8) {
        makeDirs(path);
        outputLogFile_ = Sys::tryFopen(path.c_str(), "w");
        // A failed open turns copying off, so readLine never writes to a null file.
        outputLog_ = outputLogFile_ ? OutputLog::file : OutputLog::none;
    } else {
        outputLog_ = OutputLog::mainLog;
    }
}

void Process::logArgs() const
{
    Log& log = Log::get();
    if (log.settings().logLevel < 4)
        return;
    log.log(4, emptyString.append("Process: <").append(args_[0]).append(">"));
    for (size_t i = 1; i < args_.size(); ++i) {
        char index[16];
        snprintf(index, sizeof index, "%8d", static_cast<int>(i));
        log.log(4, emptyString.append(index).append(": <").append(args_[i]).append(">"));
    }
}

void Process::start(const String& directory, bool separateStderr)
{
    // A second child would replace the first one's pid and leave it unreaped.
    if (pid_ > 0)
        throw Exception("Process::start: %s already started", program_.c_str());
    // The pipes are named from the parent's side: outPipe feeds the child's input, inPipe brings
    // its output. A preset descriptor replaces its pipe, and presets are moved out only after
    // every pipe exists, so a failed pipe leaves them in place.
    Sys::Pipe outPipe;
    if (!stdinPreset_ && !Sys::tryPipe(outPipe))
        throw Exception("outPipe failed");
    Sys::Pipe inPipe;
    if (!stdoutPreset_ && !Sys::tryPipe(inPipe))
        throw Exception("inPipe failed");
    Sys::Pipe errPipe;
    if (separateStderr && !Sys::tryPipe(errPipe))
        throw Exception("errPipe failed");

    // Copied now: the child must not touch shared data after the fork.
    const LogSettings& settings = Log::get().settings();
    Child::Setup setup;
    setup.args = args_;
    Fd childStdin = stdinPreset_ ? std::move(stdinPreset_) : std::move(outPipe.readEnd);
    setup.stdinFd = childStdin.get();
    Fd childStdout = stdoutPreset_ ? std::move(stdoutPreset_) : std::move(inPipe.writeEnd);
    setup.stdoutFd = childStdout.get();
    setup.stderrFd = separateStderr ? errPipe.writeEnd.get() : childStdout.get();
    // The parent's ends are listed too: a child that kept a copy of the write end of its own input
    // would never see that input end.
    for (const Fd* fd : {&childStdin, &outPipe.writeEnd, &inPipe.readEnd, &childStdout,
                         &errPipe.readEnd, &errPipe.writeEnd}) {
        if (fd->valid())
            setup.closeFds.push_back(fd->get());
    }
    setup.directory = directory.str();
    if (settings.debug.indexOf("Process::start") >= 0)
        setup.traceDir = settings.logDir.str() + "/childs";

    pid_t pid = Child::spawn(setup);
    if (pid < 0)
        throw Exception("fork failed");
    // Set only after a successful spawn, so after a failed one getResult still returns -1 without
    // waiting.
    pid_ = pid;
    Log::get().debug("Process", "start() %s %d", program_.c_str(), pid_);

    // The child's ends close here, with the locals that hold them.
    stdinWrite_ = std::move(outPipe.writeEnd);
    stdoutRead_ = std::move(inPipe.readEnd);
    stderrRead_ = std::move(errPipe.readEnd);
    inStream_ = std::make_unique<LineReader>(separateStderr ? stderrRead_.get() : stdoutRead_.get());
}

const char* Process::nextLine(int timeoutSeconds)
{
    if (hasPending_) {
        hasPending_ = false;
        // The swap keeps the returned text alive in current_ while waitLines may fill pending_
        // again.
        current_.swap(pending_);
        return current_.c_str();
    }
    if (!inStream_)
        return nullptr;
    return inStream_->readLine(timeoutSeconds);
}

void Process::stopSilent(const std::vector<Process*>& silent)
{
    std::string names;
    int seconds = 0;
    for (Process* p : silent) {
        const std::string& path = p->program_.str();
        if (!names.empty())
            names += " and ";
        // "/usr/bin/mkisofs" gives "mkisofs". Without a slash, npos + 1 wraps to 0 and the whole
        // name is kept.
        names += path.substr(path.find_last_of('/') + 1);
        seconds = std::max(seconds, p->silenceLimit_);
    }
    Log::get().log(1, emptyString.append(names).append(" printed nothing for ").append(seconds)
                          .append(" seconds: stopped"));
    // Every child is killed and reaped before the throw; one whose result was collected already is
    // passed over, since its pid may belong to another process by now.
    for (Process* p : silent) {
        if (p->pid_ > 0 && p->result_ == -1) {
            Child::kill(p->pid_);
            p->getResult();
        }
    }
    char text[1024];
    std::snprintf(text, sizeof text, "%s printed nothing for %d seconds and %s stopped", names.c_str(), seconds,
                  silent.size() > 1 ? "were" : "was");
    throw Exception(ErrorKind::timeout, String(text));
}

const char* Process::readLine(int timeoutSeconds)
{
    const char* line = nullptr;
    // The silence limit counts only when the caller sets no time of its own; a caller's timeout
    // passes through and leaves the child running.
    if (timeoutSeconds == 0 && silenceLimit_ > 0) {
        try {
            line = nextLine(silenceLimit_);
        } catch (const Exception& e) {
            if (!e.is(ErrorKind::timeout))
                throw;
            stopSilent({this});
        }
    } else {
        line = nextLine(timeoutSeconds);
    }
    if (line == nullptr) {
        // Makes waitLines skip this process from now on; a pipe at its end would otherwise count
        // as readable in every poll.
        outputEnded_ = true;
        return nullptr;
    }
    // Lines are logged when handed out, so one parked by waitLines is logged once, here.
    if (outputLog_ == OutputLog::file) {
        std::fputs(line, outputLogFile_.get());
        std::fputc('\n', outputLogFile_.get());
        std::fflush(outputLogFile_.get());
    } else if (outputLog_ == OutputLog::mainLog && Log::get().settings().logLevel >= 5) {
        char prefix[24];
        // Pid 42 gives "S00042 ".
        snprintf(prefix, sizeof prefix, "S%05d ", static_cast<int>(pid_));
        Log::get().log(5, emptyString.append(prefix).append(line));
    }
    return line;
}

bool Process::hasBufferedLine() const
{
    return hasPending_ || (inStream_ && inStream_->hasLine());
}

int Process::run()
{
    start();
    // Nothing is ever written to it: a child that reads its input sees its end at once.
    closeStdin();
    // The output is read to its end first, because getResult closes the pipe and a child still
    // writing would then get SIGPIPE.
    while (readLine(0) != nullptr) {
    }
    return getResult();
}

void Process::closeParentEnds()
{
    // The reader was given only a descriptor number, so it goes before the descriptors close.
    // Lines not yet read are lost, and readLine returns nullptr from here on.
    inStream_.reset();
    hasPending_ = false;
    stdinWrite_.close();
    stdoutRead_.close();
    stderrRead_.close();
}

int Process::getResult()
{
    Log::get().debug("Process", "getResult() %d %d", pid_, result_);
    // A child can be reaped only once. A failed wait is stored as a result as well, so it is not
    // tried again.
    if (pid_ > 0 && result_ == -1) {
        closeParentEnds();
        int status = 0;
        if (Child::wait(pid_, status) < 0)
            result_ = Child::resultWaitFailed;
        else
            result_ = Child::resultOf(status);
    }
    return result_;
}

void Process::terminate()
{
    if (pid_ > 0 && result_ == -1) {
        Child::terminate(pid_);
        getResult();
    }
}

Fd Process::takeStdout()
{
    // With merged output the line reader uses this very descriptor; giving it away would split the
    // data between two readers.
    if (inStream_ && inStream_->getFd() == stdoutRead_.get())
        return Fd();
    return std::move(stdoutRead_);
}

ssize_t Process::readStdout(void* buffer, size_t size)
{
    if (!stdoutRead_)
        return -1;
    if (!stdoutNonBlocking_) {
        // This changes only the parent's end; the child's end of the pipe keeps its own mode.
        Sys::setNonBlocking(stdoutRead_.get(), true);
        stdoutNonBlocking_ = true;
    }
    return Sys::tryRead(stdoutRead_.get(), buffer, size);
}

ssize_t Process::writeStdin(const void* data, size_t size)
{
    if (!stdinWrite_) {
        // Lets the caller tell a closed input from a full pipe, which also returns -1.
        errno = EBADF;
        return -1;
    }
    if (!stdinNonBlocking_) {
        Sys::setNonBlocking(stdinWrite_.get(), true);
        stdinNonBlocking_ = true;
    }
    return Sys::tryWrite(stdinWrite_.get(), data, size);
}

int Process::waitIo(int timeoutMs)
{
    struct pollfd fds[2];
    nfds_t n = 0;
    if (stdoutRead_) {
        fds[n].fd = stdoutRead_.get();
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        ++n;
    }
    if (stdinWrite_) {
        fds[n].fd = stdinWrite_.get();
        fds[n].events = POLLOUT;
        fds[n].revents = 0;
        ++n;
    }
    // Polling nothing with a negative timeout would never return.
    if (n == 0)
        return 0;
    return Sys::poll(fds, n, timeoutMs);
}

void Process::fillLine()
{
    // The pipe is readable, so the first read returns at once; only a line that is
    // still incomplete after it is waited for, one second at most.
    try {
        const char* line = inStream_->readLine(1);
        if (line != nullptr) {
            // Copied, because the reader's line is valid only until its next read.
            pending_ = line;
            hasPending_ = true;
        }
    } catch (const Exception&) {
        // "timeout": the part of the line read so far stays in the reader.
    }
}

unsigned Process::waitLines(std::initializer_list<Process*> processes, int timeoutSeconds)
{
    using Clock = std::chrono::steady_clock;
    // Without a limit of the caller's, the shortest silence limit holds; its process
    // is the one stopped when all stay silent.
    Process* watched = nullptr;
    if (timeoutSeconds == 0) {
        for (Process* p : processes) {
            if (p != nullptr && p->silenceLimit_ > 0 && (watched == nullptr || p->silenceLimit_ < watched->silenceLimit_))
                watched = p;
        }
        if (watched != nullptr)
            timeoutSeconds = watched->silenceLimit_;
    }
    // Fixed once for all rounds, so a process that sends pieces of a line does not prolong the
    // wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        unsigned ready = 0;
        std::vector<struct pollfd> fds;
        std::vector<Process*> polled;
        unsigned bit = 1;
        for (Process* p : processes) {
            if (p != nullptr && !p->outputEnded_ && (p->hasPending_ || p->inStream_)) {
                // A buffered line must be noticed before polling, since its pipe may already be
                // empty.
                if (p->hasBufferedLine()) {
                    ready |= bit;
                } else {
                    struct pollfd entry {};
                    entry.fd = p->inStream_->getFd();
                    entry.events = POLLIN;
                    fds.push_back(entry);
                    polled.push_back(p);
                }
            }
            // Shifted for null and ended entries too, to keep bit i on processes[i]: for {a,
            // nullptr, c} with only c ready the result is 4.
            bit <<= 1;
        }
        if (ready != 0 || fds.empty())
            return ready;

        int timeoutMs = -1;
        if (timeoutSeconds > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Past the deadline, 0 makes poll look once without waiting; a negative value would
            // wait without limit.
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
        int n = Sys::poll(fds.data(), fds.size(), timeoutMs);
        // Only a wait bounded by a silence limit stops children, and then each polled one that has
        // a limit. A caller's own timeout falls through to the plain exception.
        if (n == 0 && watched != nullptr) {
            std::vector<Process*> silent;
            for (Process* p : polled) {
                if (p->silenceLimit_ > 0)
                    silent.push_back(p);
            }
            stopSilent(silent.empty() ? std::vector<Process*>{watched} : silent);
        }
        if (n == 0)
            throw Exception(ErrorKind::timeout, "timeout");
        if (n < 0)
            throw Exception("poll failed: %s", Sys::errorText(errno).c_str());
        // fds and polled share their indexes. Hang-up sets revents as well, so an ended output is
        // also read; the next round then works out the ready bits.
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0)
                polled[i]->fillLine();
        }
    }
}
