// Ctrl-C as an event: the SIGINT handler only counts the signal and writes a byte to
// a self-pipe, so that a wait on the connection can also wait for the user.
#pragma once

class Interrupt {
public:
    // Installs the handler (without SA_RESTART, so that blocking calls return EINTR)
    // and ignores SIGPIPE, so that a closed connection shows up as EPIPE.
    static void install();
    // Readable after Ctrl-C until take() is called; -1 before install().
    static int fd();
    // The number of Ctrl-C presses not yet taken.
    static int pending();
    // Takes the pending presses (and empties the pipe); returns how many there were.
    static int take();
};
