/*
 * Waits for input on a stdio stream through its descriptor, with the time-out clamped to a usable
 * range.
 */
#include "io/WaitReadable.h"

#include <cerrno>

#include "io/Sys.h"

int waitReadable(FILE* stream, int seconds)
{
    int fd = stream != nullptr ? ::fileno(stream) : -1;
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (seconds < 0)
        seconds = 0;
    // Keeps the milliseconds within a 32-bit int: 2000000 * 1000 is below 2147483647.
    if (seconds > 2000000)
        seconds = 2000000;
    int ready = Sys::waitReadable(fd, seconds * 1000);
    return ready > 0 ? 1 : ready;
}
