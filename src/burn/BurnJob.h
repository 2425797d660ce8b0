#pragma once

#include <ctime>

#include "burn/BurnOptions.h"
#include "burn/MediumInfo.h"
#include "lang/String.h"

class JobEvents;
class Session;

// Everything the engine needs for one burn, blank, copy or verification, and what
// it learns on the way (the devices it holds, the medium, the times). A front fills
// the request part, hands the job and an event sink to the engine, and reads the
// rest afterwards. The session is the front's; it outlives the job.
struct BurnJob {
    // --- the request ---
    BurnOptions options;
    Session* session = nullptr;
    // Who asked, for the logs and the device tables.
    int connectionNumber = 0;
    String userName = "unknown";
    String clientTag = "unknown";
    String peerAddress = "unknown";
    time_t connectTime = 0;
    time_t sessionOpenTime = 0;
    long long bytesReceived = 0;

    // --- what the engine fills in ---
    int writerNo = -1;
    int readerNo = -1;
    MediumInfo mediumInfo;
    time_t burnRequestTime = 0;
    time_t burnStartTime = 0;
    // Set once the job goes on without its client (burning offline).
    bool quiet = false;
    int subProcessCount = 0;
};
