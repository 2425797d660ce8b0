/*
 * Fetches a password from the first source that applies: the named file, then the environment
 * variable, then the terminal. A source that was chosen but yields nothing raises an error instead
 * of passing on to the next. The prompt depends on two scope guards, one for the echo setting and
 * one for the terminal's descriptor, so both are undone even when an exception leaves the
 * function.
 */
#include "Password.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "ExitCode.h"
#include "Interrupt.h"

namespace Password {

namespace {

std::string readFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ClientError(exitLocal, "cannot read the password file " + path + ": " + std::strerror(errno));
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that arrives before any data is no error, so the read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
        // Only the first line is used, so reading stops with the block that holds its end.
        if (content.find('\n') != std::string::npos)
            break;
    }
    ::close(fd);
    return content;
}

// Restores the terminal on every way out of the prompt.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd)
    {
        if (::tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // With ECHO off, ECHONL still shows the line end, so the next output starts on a new
            // line.
            quiet.c_lflag |= ECHONL;
            // TCSAFLUSH also discards input typed before the switch. The flag is set only if the
            // change worked, so the destructor restores settings that were really read and
            // replaced.
            active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff()
    {
        if (active_)
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    // A copy would restore the terminal a second time.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

std::string ask(int tty, const std::string& prompt)
{
    std::string text = prompt + ": ";
    [[maybe_unused]] ssize_t w = ::write(tty, text.data(), text.size());
    EchoOff echoOff(tty);
    std::string answer;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR) {
            // Ctrl-C ends the prompt by an exception, which also turns the echo back on; other
            // signals just resume the read.
            if (Interrupt::pending() > 0)
                throw ClientError(exitCancelled, "cancelled");
            continue;
        }
        if (n <= 0 || c == '\n' || c == '\r')
            break;
        answer += c;
    }
    return answer;
}

}  // namespace

std::string firstLine(const std::string& content)
{
    // Without a line end, find returns npos and substr takes the whole content. "abc\r\n" gives
    // "abc".
    std::string line = content.substr(0, content.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string obtain(const std::string& file, const char* variable, const std::string& prompt, bool confirm)
{
    std::string password;
    if (!file.empty()) {
        password = firstLine(readFile(file));
        if (password.empty())
            throw ClientError(exitLocal, "the password file " + file + " holds no password");
        return password;
    }
    // A variable that is set but empty counts as not set.
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0')
        return value;
    // The controlling terminal is opened directly, so the prompt works while standard input or
    // output is redirected.
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        throw ClientError(exitLocal, std::string("no password: give a password file, set ") + variable +
                                         ", or run zorvel-burn on a terminal");
    // Closes the terminal on the normal return and on every throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{tty};
    password = ask(tty, prompt);
    // Checked before the second prompt, so an empty answer is not asked for again.
    if (password.empty())
        throw ClientError(exitLocal, "no password given");
    if (confirm && ask(tty, "Again") != password)
        throw ClientError(exitLocal, "the two passwords differ");
    return password;
}

}  // namespace Password
