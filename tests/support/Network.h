#pragma once

#include <chrono>

// A TCP port on the loopback interface that nobody listens on right now.
int freePort();

// A connected TCP socket to 127.0.0.1:port, retried until the deadline; -1 when the
// port does not answer in time. The caller closes it.
int connectLoopback(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
