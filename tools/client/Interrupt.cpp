/*
 * Counts SIGINT in an atomic and mirrors it as bytes in a pipe, so that code can either ask for
 * the count or poll the descriptor.
 */
#include "Interrupt.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};
std::atomic<int> presses{0};

extern "C" void onInterrupt(int)
{
    // The handler can run between a failed call and the reading of its errno, so write() must not
    // change it.
    int saved = errno;
    presses.fetch_add(1);
    if (pipeEnds[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(pipeEnds[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

void Interrupt::install()
{
    // Non-blocking, so that a full pipe cannot stall the handler and the draining loop in take()
    // ends once the pipe is empty. A repeated call keeps the existing pipe.
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        pipeEnds[0] = pipeEnds[1] = -1;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

int Interrupt::fd()
{
    return pipeEnds[0];
}

int Interrupt::pending()
{
    return presses.load();
}

int Interrupt::take()
{
    if (pipeEnds[0] >= 0) {
        char buffer[64];
        while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
    }
    return presses.exchange(0);
}
