#include "daemon/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

int notifyFd = -1;
void (*hangupAction)() = nullptr;

void noteSignal(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    // Non-blocking: a full pipe already holds a pending request.
    [[maybe_unused]] ssize_t n = ::write(notifyFd, &byte, 1);
    errno = saved;
}

const char* fatalText(int sig) {
    switch (sig) {
    case SIGABRT: return "sigAbrtHandler: preparing for termination";
    case SIGBUS: return "sigBusHandler: preparing for termination";
    default: return "sigSegvHandler: preparing for termination";
    }
}

void fatalSignal(int sig) {
    // Only async-signal-safe calls: the crashed thread may hold the log's lock or
    // the allocator's.
    Log::get().writeCrashLine(fatalText(sig));
    // A crash is not a success: the service manager must see a failure.
    _exit(128 + sig);
}

void serveSignals(Fd readEnd) {
    for (;;) {
        unsigned char sig = 0;
        if (Sys::waitReadable(readEnd.get(), -1) <= 0)
            continue;
        if (Sys::tryRead(readEnd.get(), &sig, 1) != 1)
            continue;
        switch (sig) {
        case SIGHUP:
            Log::get().log(1, "sigHupHandler: reopening the log file");
            Log::get().reopen();
            if (hangupAction != nullptr) {
                try {
                    hangupAction();
                } catch (const Exception& e) {
                    Log::get().log(1, e.message());
                }
            }
            break;
        case SIGPIPE:
            Log::get().log(4, "sigPipeHandler: broken pipe");
            break;
        case SIGTERM:
            Log::get().log(1, "sigTermHandler: preparing for termination");
            std::fflush(nullptr);
            // Connection threads still run; tearing down the shared services
            // under them is not safe, so the process ends here.
            _exit(0);
        default:
            break;
        }
    }
}

void installHandler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

}  // namespace

void Signals::install(void (*onHangup)()) {
    hangupAction = onHangup;
    Sys::Pipe pipe = Sys::pipe();
    Sys::setNonBlocking(pipe.writeEnd.get(), true);
    notifyFd = pipe.writeEnd.release();
    std::thread(serveSignals, std::move(pipe.readEnd)).detach();
    installHandler(SIGABRT, fatalSignal);
    installHandler(SIGBUS, fatalSignal);
    installHandler(SIGHUP, noteSignal);
    installHandler(SIGPIPE, noteSignal);
    installHandler(SIGSEGV, fatalSignal);
    installHandler(SIGTERM, noteSignal);
}
