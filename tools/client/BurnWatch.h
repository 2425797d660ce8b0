// Follows a burn, blank or copy from its command to its final reply: reports
// every line as events, and handles Ctrl-C. While the server waits for a writer,
// a reader or a disc, any line from the client cancels the wait, so the first
// Ctrl-C sends one ("noop"); once a disc is being written nothing can stop the
// server, so the first Ctrl-C only says so and the second leaves it working alone.
#pragma once

#include "BurnProgress.h"
#include "Event.h"
#include "ProtocolClient.h"

struct BurnOutcome {
    Reply reply;
    bool cancelled = false;  // a cancel was sent and the command failed
};

BurnOutcome watchBurn(ProtocolClient& client, BurnProgress& progress, Reporter& reporter);
